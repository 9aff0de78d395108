#pragma once

// How the program meets the desktop it runs on: the layouts' fonts, at their pixel
// heights and with faces that stand in for missing ones, the maximised start, centring, and opening files and addresses with
// the desktop's default handler.

class QString;
class QUrl;
class QWidget;

// Makes the program's resources (the icon and the stored tone preset) available.
// The windows call it; calling it again does no harm.
void LoadResources();

// Makes a face with the same metrics stand in for each font the layouts name that
// this system lacks (Wine's Tahoma for "Tahoma", URW Gothic for "AvantGarde Md BT"),
// and the system's sans font where that face is missing too. Call once, after the
// application object exists.
void SubstituteMissingFonts();

// Gives the fonts of `window` and of its controls the heights in pixels that the
// layout stores with them (the dynamic property "pixelHeight"); the layouts' fonts
// are laid out in pixels, not points. Call after the layout is set up.
void ApplyFontHeights(QWidget& window);

// Centres `window` (its client area, at its present size) on its screen's available area.
void CentreOnScreen(QWidget& window);

// Shows `window` maximised. Where the window system ignores the request (an X server
// without a window manager), the window is given the screen's available area instead,
// once the request has had time to take effect.
void ShowMaximised(QWidget& window);

// Gives `window` the whole available area of its screen, frame included, when it is
// visible, neither minimised, maximised nor full screen, and smaller than that area;
// returns whether it did. Only on X11: elsewhere the window system keeps the size.
bool FillAvailableAreaIfSmaller(QWidget& window);
// The same on the window system of Qt's platform plug-in `platform` ("xcb", "wayland").
bool FillAvailableAreaIfSmaller(QWidget& window, const QString& platform);

// Asks the desktop's default handler to open `url` (a file or a web address). No
// shell is involved, and nothing is shown when it fails.
void OpenWithDesktop(const QUrl& url);

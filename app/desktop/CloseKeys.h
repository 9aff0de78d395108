#pragma once

// The keys that put a secondary window away, as its close box does: Esc, Ctrl+W and
// whatever else the desktop binds to Close (Ctrl+F4 on some).

class QWidget;

// Binds each of those keys once to closing `window` while it is active: a key bound
// twice would be ambiguous and do nothing.
void CloseOnCloseKeys(QWidget& window);

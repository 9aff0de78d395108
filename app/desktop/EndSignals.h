#pragma once

// The signals that ask a process to end (SIGTERM, SIGINT, SIGHUP), turned into an
// orderly end: the handler only notes the signal and writes a byte to a socket pair,
// which wakes the event loop; what must not wait for the event loop (a run that
// handles no events for a while) reads Received() at its pauses.

#include <QObject>

class QSocketNotifier;

class TEndSignals final : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers; one object at a time. The previous handlers come back when
  // the object goes.
  explicit TEndSignals(QObject* parent = nullptr);
  ~TEndSignals() override;
  TEndSignals(const TEndSignals&) = delete;
  TEndSignals& operator=(const TEndSignals&) = delete;

  // The first of the signals received since the handlers were installed, 0 for none;
  // safe to read at any time.
  static int Received();

 signals:
  // A signal to end has arrived; emitted from the event loop, once.
  void EndAsked(int signalNumber);

 private:
  void Readable();

  int FSockets[2] = {-1, -1};
  QSocketNotifier* FNotifier = nullptr;
  bool FTold = false;
};

/*
 * Carries an end signal out of the handler into the event loop. OnEndSignal keeps the number in
 * gReceived and writes to one socket of a pair; the notifier on the other socket calls Readable,
 * which emits EndAsked. The handler has no object to work on, so its state is global.
 */
#include "desktop/EndSignals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <QSocketNotifier>

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> gReceived{0};
std::atomic<int> gWakeSocket{-1};
struct sigaction gPrevious[sizeof kEndSignals / sizeof kEndSignals[0]];

// Only what is safe in a signal handler: an atomic store and a write.
void OnEndSignal(int number) {
  // The write may change errno under the code that was interrupted.
  const int saved = errno;
  int none = 0;
  // Succeeds only from 0: SIGTERM followed by SIGINT leaves SIGTERM's number.
  gReceived.compare_exchange_strong(none, number);
  const int socket = gWakeSocket.load();
  if (socket >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(socket, &byte, 1);
  }
  errno = saved;
}

}  // namespace

TEndSignals::TEndSignals(QObject* parent) : QObject(parent) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, FSockets) == 0) {
    gWakeSocket.store(FSockets[0]);
    FNotifier = new QSocketNotifier(FSockets[1], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TEndSignals::Readable);
  }
  struct sigaction action = {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls go on: the program ends at its own pace, not in one.
  action.sa_flags = SA_RESTART;
  for (size_t k = 0; k < std::size(kEndSignals); ++k) ::sigaction(kEndSignals[k], &action, &gPrevious[k]);
}

TEndSignals::~TEndSignals() {
  // Handlers are restored before the sockets they write to are closed.
  for (size_t k = 0; k < std::size(kEndSignals); ++k) ::sigaction(kEndSignals[k], &gPrevious[k], nullptr);
  gWakeSocket.store(-1);
  delete FNotifier;
  for (int socket : FSockets)
    if (socket >= 0) ::close(socket);
}

int TEndSignals::Received() { return gReceived.load(); }

void TEndSignals::Readable() {
  char bytes[64];
  // Emptied completely, or the notifier would fire again; the non-blocking read ends the loop.
  while (::read(FSockets[1], bytes, sizeof bytes) > 0) {
  }
  if (FTold || Received() == 0) return;
  FTold = true;
  emit EndAsked(Received());
}

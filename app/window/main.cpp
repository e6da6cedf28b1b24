// SPDX-License-Identifier: MIT
// zorvel: the main window on the screen.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/Resource.h"
#include "app/Settings.h"
#include "app/ZorvelApp.h"
#include "app/window/Artwork.h"
#include "platform/dialogs/qt/QtHost.h"
#include "platform/dialogs/qt/Translations.h"

namespace {

int signalPipe[2] = {-1, -1};
// The first termination signal that came: the program then ends with 128 + its number, as
// zorvel-cli does, so that whoever sent it can tell a signalled end from a user's close.
volatile sig_atomic_t firstSignal = 0;

extern "C" void OnTerminationSignal(int sig) {
  if (firstSignal == 0) firstSignal = sig;
  const char byte = 1;
  ssize_t ignored = ::write(signalPipe[1], &byte, 1);  // async-signal-safe; a full pipe is fine
  (void)ignored;
}

// SIGTERM, SIGINT and SIGHUP end the program the way "Выход" does, so that the device is
// switched off on the way out: the dialogs on top are cancelled first (a question thus gets
// No), then the main window. A report being taken is stopped as the stop question's Yes
// would, without asking; a short request is let finish.
void CloseOnTerminationSignals(platform::dialogs::qt::QtHost& host) {
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = &OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
  auto* closer = new QTimer(qApp);
  closer->setInterval(100);
  QObject::connect(closer, &QTimer::timeout, [&host] {
    QWidget* top = QApplication::activeModalWidget();
    auto* dialog = qobject_cast<QDialog*>(top);
    if (!dialog) return;  // the window is not up yet
    // The main window goes only once no request runs; what a request opened goes at once.
    if (host.Busy() && !dialog->parentWidget()) return;
    dialog->reject();
  });
  QObject::connect(notifier, &QSocketNotifier::activated, [closer, &host] {
    char buffer[64];
    while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    if (host.CanStop()) host.RequestStop();
    closer->start();
  });
}

#ifndef ZORVEL_VERSION
#error "ZORVEL_VERSION must name the package version"
#endif

const char kHelp[] =
    "Использование: zorvel [ПАРАМЕТРЫ]\n"
    "\n"
    "Открывает окно утилиты Zorvel для снятия отчетов из ЭКЛЗ фискального кассового аппарата\n"
    "(ККМ). Без окна и без дисплея те же запросы выполняет zorvel-cli (см. zorvel-cli --help).\n"
    "\n"
    "Параметры:\n"
    "  -h, --help                вывести эту справку и завершиться\n"
    "  --version                 вывести версию программы и завершиться\n"
    "  -Automation, -Embedding   программу запустил клиент автоматизации: обслуживать\n"
    "                            «Zorvel.Application» из этого процесса (можно и /Automation)\n"
    "\n"
    "Остальные аргументы передаются библиотеке Qt, например -platform ИМЯ и -style ИМЯ.\n"
    "Код выхода: 0, когда окно закрыто; 1, когда окно не открылось; 128 + номер сигнала\n"
    "(130, 143, 129), когда окно закрыто сигналом SIGINT, SIGTERM или SIGHUP.\n";

const char kNoDisplay[] =
    "zorvel: нет графического дисплея (не заданы DISPLAY и WAYLAND_DISPLAY), окно открыть "
    "нельзя.\n"
    "Без окна те же запросы к ККМ выполняет zorvel-cli, например: zorvel-cli kkm-state "
    "(см. zorvel-cli --help).\n";

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

// Whether the Qt platform this run would use needs a display server that is not there. Qt
// aborts in that case with advice about reinstalling; the user is told instead what to run.
bool DisplayMissing(int argc, char** argv) {
  std::string platforms;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
      platforms = argv[i + 1];
  if (platforms.empty() && Set("QT_QPA_PLATFORM")) platforms = std::getenv("QT_QPA_PLATFORM");
  if (platforms.empty()) return !Set("DISPLAY") && !Set("WAYLAND_DISPLAY");
  // "wayland;xcb" is tried in turn; "name:options" carries options of the plugin.
  std::size_t at = 0;
  while (at <= platforms.size()) {
    std::size_t end = platforms.find(';', at);
    if (end == std::string::npos) end = platforms.size();
    const std::string segment = platforms.substr(at, end - at);
    const std::string name = segment.substr(0, segment.find(':'));
    if (name.starts_with("xcb")) {
      if (Set("DISPLAY")) return false;
    } else if (name.starts_with("wayland")) {
      if (Set("WAYLAND_DISPLAY")) return false;
    } else if (!name.empty()) {
      return false;  // offscreen, vnc, eglfs, ...: no display server asked for
    }
    at = end + 1;
  }
  return true;
}

// --help and --version are answered without a window, whatever else the command line holds;
// returns the exit status, or -1 to go on.
int AnswerWithoutWindow(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs("zorvel " ZORVEL_VERSION "\n", stdout);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
  }
  if (DisplayMissing(argc, argv)) {
    std::fputs(kNoDisplay, stderr);
    return 1;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  app::KeepSecretsOutOfCoreDumps();  // before anything holds the password
  if (const int status = AnswerWithoutWindow(argc, argv); status >= 0) return status;
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Zorvel");
  platform::dialogs::qt::InstallRussianTranslations();  // Save As and the standard buttons
  QApplication::setWindowIcon(QIcon(app::window::DrawResource(app::res::IDR_MAINFRAME, {48, 48})));
  platform::dialogs::qt::QtHost host(&app::window::DrawResource);
  CloseOnTerminationSignals(host);
  app::CZorvelApp application(host);
  application.onWarning = [](const std::string& text) {
    std::fputs(("zorvel: " + text + "\n").c_str(), stderr);
  };
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const int status = application.Run(args);
  return firstSignal != 0 ? 128 + firstSignal : status;
}

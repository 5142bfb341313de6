// Tessaly: the camera program. Reads one camera's video, has every frame recognised by the
// inference server, decides the results and sends them to the control server.
//   Tessaly <camera document> <video folder> <log path>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "common/crash_dump.h"
#include "common/keys.h"
#include "common/platform/console.h"
#include "common/platform/named_mutex.h"
#include "common/platform/program_dir.h"
#include "common/platform/stop_signals.h"
#include "common/text.h"
#include "stream/camera/console_print.h"
#include "stream/camera/exit_codes.h"
#include "stream/camera/manager_link.h"
#include "stream/camera/stream_settings.h"
#include "stream/camera/video_stream.h"
#include "stream/camera/video_window.h"

using tessaly::kExitGaveUp;
using tessaly::kExitMissingArguments;
using tessaly::kExitOk;
using tessaly::kExitQuitOrDuplicate;
using tessaly::kExitUnreadableDocument;

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path programFolder = qoks::platform::programDir();
  qoks::setDumpPath((programFolder / "dumps" / "TessalyDump.dmp").string());
  qoks::installCrashHandlers();
  qoks::platform::ignoreBrokenPipes();

  if (argc < 4) {
    std::fputs("Required parameters missing.\n", stdout);
    return kExitMissingArguments;
  }
  const std::string cameraDocumentPath = argv[1];
  tessaly::StreamSettings settings;
  if (const qoks::Status read = tessaly::readConfig(settings, cameraDocumentPath); !read.ok()) {
    // The reader has said why a document could not be read; an id out of range is said here.
    if (read.is(qoks::Status::Code::invalidArgument)) std::printf("%s.\n", read.message().c_str());
    std::fputs("Error read configurations dates.\n", stdout);
    return kExitUnreadableDocument;
  }
  const std::string logPath = argv[3];
  if (settings.writeVideo) settings.recordingRoot = argv[2];
  settings.plateTemplatesPath = (programFolder / "data" / "platetemplates.json").string();

  // One process per camera. Taken before the log opens, so a refused duplicate leaves the
  // running camera's log alone.
  static qoks::platform::NamedMutex instanceLock("TessalyID_" + std::to_string(settings.ID));
  if (!instanceLock.isOpen() || !instanceLock.tryLock()) {
    std::fputs("Exist this process.\n", stdout);
    return kExitQuitOrDuplicate;
  }

  auto console = std::make_shared<tessaly::ConsolePrint>(!settings.hideConsole, fs::path(logPath));
  // At start-up when the console is hidden, and for "hideconsole true"; never undone.
  const auto detachConsole = [&console] {
    console->detachConsole();
    (void)qoks::platform::detachConsole();  // without /dev/null the console simply stays
  };
  if (settings.hideConsole) detachConsole();
  settings.videoName = qoks::cp1251ToUtf8(settings.videoName);

  // Replies to the manager; without the block the program runs on without them.
  tessaly::ReplyChannel replies(settings.ID, qoks::replyAnnouncementTimeoutMs, console);

  const std::string resultKey = qoks::loadCipherKeys(programFolder / "configs").resultKey;
  auto stream = std::make_unique<tessaly::VideoStream>(
      settings, console, tessaly::cameraParts(settings, console, resultKey),
      (programFolder / "fonts").string());

  // The video window, or without a display only the window link under the title (frames are
  // then dropped instead of shown).
  auto window =
      std::make_unique<tessaly::VideoWindow>(settings, cameraDocumentPath, console, *stream);

  tessaly::CommandTargets commandTargets;
  commandTargets.state = [&stream] { return stream->state(); };
  commandTargets.lastFrame = [&stream] { return stream->lastFrame(); };
  commandTargets.pause = [&stream] { stream->pause(); };
  commandTargets.resume = [&stream] { stream->resume(); };
  commandTargets.quit = [&window] { window->requestQuit(); };
  commandTargets.detachConsole = detachConsole;
  tessaly::bindWindowCommands(commandTargets, *window);
  // Commands run on the window thread; once the display loop has ended they are only
  // acknowledged.
  window->setCommandHandler([&](const qoks::platform::ReceivedMessage& message) {
    (void)window->runOnWindowThread(
        [&] { tessaly::handleCommandMessage(message, commandTargets, replies); });
  });

  // Before the stream starts, so that a stop request right after "Connected to stream." is
  // an orderly stop too.
  qoks::platform::installStopSignals("Ctrl+C pressed. Exiting...");
  stream->start();
  (void)window->run();

  console->print(qoks::kLogInfo, "Close");
  int exitCode = kExitOk;
  if (stream->state() == tessaly::StreamState::errorConnect) {
    exitCode = kExitGaveUp;
  } else if (window->quitRequested()) {
    exitCode = kExitQuitOrDuplicate;
  }
  // The window goes first: no command may reach the stream while it is being taken down.
  window.reset();
  stream->stop();
  stream.reset();
  console.reset();
  return exitCode;
}

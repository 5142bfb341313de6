#pragma once
// The table of user-interface texts: every text the manager's code puts on the screen (title,
// menu items, status labels, option-list entries, column captions, messages, message-box
// captions), numbered 0..189 with gaps (177..189 added to the original table). Held in code page
// 1251 like every text of the program; the GUI layer gets them as UTF-8 through uiTextUtf8.
#include <string>

namespace qoks::manager {

// Numbers that the shell and the supervision name in code.
enum UiText : int {
  kUiTitle = 0,
  kUiExitTray = 5,
  kUiCaptionMessage = 8,
  kUiPicturesMissing = 11,
  kUiAnalysis = 16,
  kUiControl = 17,
  kUiTotal = 18,
  kUiRunning = 19,
  kUiPlanned = 20,
  kUiOk = 21,
  kUiStop = 22,
  kUiCaptionCaution = 32,
  kUiManagement = 33,
  kUiCaptionWarning = 57,
  kUiRecognitionRestartSent = 74,
  kUiMenuFile = 75,
  kUiMenuSettings = 76,
  kUiMenuExit = 77,
  kUiSettingsSaved = 78,
  kUiMainDocumentBroken = 79,
  kUiMenuOpenSystemLog = 86,
  kUiMenuOpenRecognitionLog = 87,
  kUiMenuHelp = 88,
  kUiMenuAbout = 89,
  kUiMenuHelpPopup = 90,
  kUiRecognitionDocumentBroken = 91,
  kUiCameraLoadError = 92,
  kUiFramesPerSecond = 93,
  kUiRestartControlOn = 94,
  kUiRestartControlOff = 98,
  kUiControlDocumentBroken = 101,
  kUiControlRestartSent = 103,
  kUiStartedAll = 116,
  kUiStoppedAll = 117,
  kUiHelpMissing = 126,
  kUiVersion = 127,
  kUiAutorunFailed = 130,
  kUiRtspProbeFailed = 146,
  kUiMessenger = 153,
  kUiMessengerRestartSent = 154,
  kUiMessengerStopSent = 155,
  kUiAutostart = 174,
  kUiEndedEarly = 175,
  kUiEndedEarlyWithCode = 176,
  kUiListNotSaved = 177,
  kUiListNameCharacters = 178,
  kUiEntryCharacters = 179,
  kUiReportFailed = 180,
  kUiMessengerMissing = 187,
  kUiFolderNotOpened = 188,
  kUiHelpNotOpened = 189,
};

// The number of texts and the highest number.
inline constexpr int kUiTextCount = 159;
inline constexpr int kUiTextLast = 189;

// Builds the table (and the about box's notice) once; later calls do nothing. Every other
// function here builds it on first use as well, so calling it first only fixes the moment.
void initUiTexts();
// True when `number` names a text of the table.
bool hasUiText(int number);
// The text in code page 1251; empty for a number the table does not hold.
const std::string& uiText(int number);
// The same text as UTF-8, for the GUI layer.
std::string uiTextUtf8(int number);

// The about box's notice: the program's notice and the outside components it uses (UTF-8).
void initAboutNotice();
const std::string& aboutNotice();

}  // namespace qoks::manager

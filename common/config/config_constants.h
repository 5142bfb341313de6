#pragma once
// File names, column names and lock names shared by every program that reads or writes the
// configuration folder.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace qoks {

inline constexpr std::string_view mainConfigFile = "qz_main_config.json";
inline constexpr std::string_view recogConfigFile = "qz_recog_config_srv.json";
inline constexpr std::string_view controlConfigFile = "qz_control_config.json";
inline constexpr std::string_view messConfigFile = "qz_mess_config.json";
// A camera document is this prefix, the camera number in decimal and ".json".
inline constexpr std::string_view streamConfigPrefix = "qz_stream";
inline constexpr std::string_view whiteListsIndexFile = "qz_stream_config_whitelists.json";
inline constexpr std::string_view receiverSamplesFile = "receiversamples.json";

// CSV headers of a plain white list and of one with validity times.
inline constexpr std::string_view whiteListHeader = "ID,num,car,add";
inline constexpr std::string_view whiteListHeaderTimes = "ID,num,car,add,time1,time2";

// Column indexes of the white-list CSV columns.
enum WhiteListColumn : int32_t {
  columnID = 0,
  columnNum = 1,
  columnCar = 2,
  columnAdd = 3,
  columnTime1 = 4,
  columnTime2 = 5,
};
// Column name -> column index, used to read a CSV header.
const std::map<std::string, int32_t>& whiteListColumns();

// Engine data configurations, indexed by the recognition document's modeConfig (0..3).
inline constexpr std::array<std::string_view, 4> dataConfigFiles = {
    "zorvikdataconfig.json",
    "zorvikdataconfigsmall.json",
    "zorvikdataconfigmicro.json",
    "zorvikdataconfignano.json",
};

// Cross-process lock names, one per kind of document (all camera documents share one).
inline constexpr std::string_view mainConfigLock = "QoConfigFileRWMC";
inline constexpr std::string_view recogConfigLock = "QoConfigFileRWRG";
inline constexpr std::string_view controlConfigLock = "QoConfigFileRWCG";
inline constexpr std::string_view messConfigLock = "QoConfigFileRWSM";
inline constexpr std::string_view cameraConfigLock = "QoConfigFileRWVS";

// "qz_stream<number>.json".
std::string cameraConfigFileName(int32_t cameraNumber);

}  // namespace qoks

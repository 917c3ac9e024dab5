// What proxcal shares with the world outside it: the threshold file the
// proximity driver's side reads, the modem's NV item and QMI service, and
// the progress lines its host may watch for on standard output.
#pragma once

#include <stdint.h>

namespace proxcal {

constexpr const char* kThresholdPath = "/data/misc/prox/prox_threshold.txt";
// A new line is written here first and renamed over kThresholdPath once it
// is whole, so that the threshold file is complete or absent after any kill.
constexpr const char* kThresholdTemporary = "/data/misc/prox/prox_threshold.txt.tmp";
constexpr char kThresholdMark = 'H';      // a threshold line starts with it
constexpr int kThresholdFileMode = 0666;  // before the process's umask

constexpr uint32_t PROX_NV_ITEM =
    88;  // the proximity sensor's factory data (the interface names it so)
constexpr unsigned kNvReadMessage = 1;  // QMI message: read an NV item
constexpr unsigned kNvReadTimeoutMs = 1000;
constexpr const char* kQmiPort = "rmnet0";
// The vendor service that serves NV reads, as its service-object call names it.
constexpr int32_t kNvServiceMajor = 1;
constexpr int32_t kNvServiceMinor = 5;
constexpr int32_t kNvServiceIdlTool = 2;
constexpr int kQmiInitCalls = 3;  // qmi_init calls in all, a second's sleep before each retry

// The highest high threshold that is written; 0 is never written either.
constexpr uint16_t kMaxHighThreshold = 18432;

// Standard output.
constexpr const char* kReadFileError = "read file error.";
constexpr const char* kFileFormatError = "file format error.";
constexpr const char* kNvReadBegin = "read_nv_req_msg begin";
constexpr const char* kNvReadEnd = "read_nv_req_msg end";
constexpr const char* kNvReadFail = "read proximity data from nv fail";
constexpr const char* kNvResultFail = "read proximity data from nv fail : resp_msg file %d\n";
constexpr const char* kNvData = "read_nv_resp_msg.data_valid: data is : %d %d %d %d\n";
constexpr const char* kSaveFail = "save proximity data to file fail";
constexpr const char* kSaveSuccess = "save proximity data to file success";

}  // namespace proxcal

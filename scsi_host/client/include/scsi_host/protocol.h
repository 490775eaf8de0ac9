// The wire format between a pass-through object and LPScsiHost: one Unix-socket connection
// per object, each call one request frame and one reply frame. A frame is a 32-bit
// little-endian length followed by that many bytes. Drives travel as mount roots, which the
// service resolves in its own mount table.
#pragma once

#include "scsi_host/scsi_path_through.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lp::scsi {

inline constexpr uint32_t kMaxFrame = 16384;
inline constexpr uint32_t kMaxData = 4096;
inline constexpr uint32_t kMaxRoot = 4096;
inline constexpr unsigned long kDefaultTimeOut = 5;

enum class Op : uint8_t {
  Exec = 1,
  ExecIn = 2,
  ExecOut = 3,
  GetTimeOutValue = 4,
  PutTimeOutValue = 5,
  PutDefaultTimeOutValue = 6,
  GetScsiStatus = 7,
  GetInquiry = 8,
  ChangeMedium = 9,
};

struct Request {
  Op op = Op::Exec;
  std::string root;                 // mount root of the drive (command methods)
  std::vector<uint8_t> cdb;         // Exec, ExecIn, ExecOut, ChangeMedium
  uint32_t length = 0;              // ExecIn, GetInquiry: bytes asked; PutTimeOutValue: value
  std::vector<uint8_t> data;        // ExecOut
};

struct Reply {
  HRESULT hr = S_OK;
  uint8_t sense[3] = {0, 0, 0};
  uint32_t value = 0;               // GetTimeOutValue, GetScsiStatus
  std::vector<uint8_t> data;        // ExecIn, GetInquiry
};

std::vector<uint8_t> encode(const Request& request);
std::vector<uint8_t> encode(const Reply& reply);
// Both refuse anything malformed or over the limits (nullopt).
std::optional<Request> decodeRequest(const std::vector<uint8_t>& payload);
std::optional<Reply> decodeReply(const std::vector<uint8_t>& payload);

// The frame of a payload (length, then the bytes), and the length a frame's first four bytes
// announce.
std::vector<uint8_t> framed(const std::vector<uint8_t>& payload);
uint32_t frameLength(const uint8_t* head);

// Blocking frame I/O on a socket; false on a closed, failed or oversized frame.
bool writeFrame(int fd, const std::vector<uint8_t>& payload);
bool readFrame(int fd, std::vector<uint8_t>& payload);

// Where the service listens: the machine runtime folder for the installed service, the
// user's runtime folder for a plain local server.
std::string serviceSocketPath();
std::string localServerSocketPath();

}  // namespace lp::scsi

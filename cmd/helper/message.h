// The message records and their framing on the standard streams: a 32-bit
// little-endian byte count, then that many bytes of UTF-8 JSON.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "shared/os/os.h"
#include "shared/json/json.h"

namespace tolvane::helper {

// Set when the program is built.
extern const char* const appVersion;
inline constexpr const char* protocolVersion = "0.1.0";

struct Request {
  std::string Query;      // "query"
  std::string MessageID;  // "messageId"
};

struct VersionInfo {
  std::string Version;          // "version"
  std::string ProtocolVersion;  // "protocolVersion"
};

struct IPInfo {
  std::vector<std::string> LocalIps;  // "machineIps", null when empty
  std::string WanIP;                  // "internetIp"
};

struct AssetInfo {
  std::string HostID;     // "hostId"
  std::string UserID;     // "userId"
  std::string AssetID;    // "assetId"
  std::string MachineID;  // "machineId"
};

// One flat object: the two registration keys, then AssetInfo's four.
struct RegistrationInfo {
  std::string SiteID;     // "siteId"
  std::string CompanyID;  // "companyId"
  helper::AssetInfo AssetInfo;
};

using Answer = std::variant<std::monostate, VersionInfo, IPInfo, AssetInfo, RegistrationInfo>;

struct Response {
  std::string Version;              // "version": always protocolVersion
  std::string MessageID;            // "messageId"
  std::string Query;                // "query"
  Answer Response;                  // "response": null when monostate
  std::vector<std::string> Errors;  // "errors": null when empty
};

// The reply's JSON text, compact, every field written.
std::string Marshal(const Response& response);

enum class ReadOutcome { Done, EndOfInput, Failed };

// Reads one message into `request`. EndOfInput: the stream ended before the
// first length byte. Failed: `err` holds "unexpected EOF", "EOF", the JSON
// reader's description or the stream's error text. Never reads past the
// announced length.
ReadOutcome ReadMessage(os::File& in, Request* request, std::string* err);

// Writes `response` as one message through `out`.
class BufferedWriter;
bool WriteMessage(BufferedWriter& out, const Response& response, std::string* err);

// A write buffer over a File. Data reaches the file when the buffer fills
// up and at Flush; a write larger than the free room with an empty buffer
// goes straight through. Every write completes in full or fails.
class BufferedWriter {
 public:
  BufferedWriter(os::File& file, size_t size) : file_(file), buf_(size) {}
  bool Write(const char* data, size_t n, std::string* err);
  bool Flush(std::string* err);

 private:
  os::File& file_;
  std::vector<char> buf_;
  size_t used_ = 0;
};

}  // namespace tolvane::helper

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

// The most bytes kept of "query" and of "messageId". A longer value is cut
// there (at a whole UTF-8 character) and the reply says so in "errors";
// with the value echoed twice at most and every byte escaped to six at
// worst, the reply stays well below kMaxReplySize.
inline constexpr size_t kMaxRequestValue = 32 * 1024;
// Browsers refuse a message from a host larger than 1 MiB.
inline constexpr size_t kMaxReplySize = 1024 * 1024;

struct Request {
  std::string Query;      // "query"
  std::string MessageID;  // "messageId"
  // One text for each value cut to kMaxRequestValue, for the reply's
  // "errors": "query cut to its first 32768 bytes".
  std::vector<std::string> Cut;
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
// announced length; memory does not grow with it (values past
// kMaxRequestValue are cut, members not kept are skipped as they stream).
ReadOutcome ReadMessage(os::File& in, Request* request, std::string* err);

// Writes `response` as one message through `out`; a reply longer than
// kMaxReplySize is refused whole ("reply of N bytes exceeds 1048576"), so
// that nothing a browser would reject is ever sent.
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

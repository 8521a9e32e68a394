// Feeds arbitrary bytes to the request reader exactly as the message task
// reads standard input (ReadMessage over a file), then writes the reply the
// way the task would. Traps when the reader takes a byte beyond the
// announced length, when a read request's texts do not come back unchanged
// through the reply writer and the reader, or when the reply is not JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/helper/message.h"
#include "fuzz/memfile.h"
#include "shared/json/json.h"

using tolvane::fuzzing::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  tolvane::os::File in = tolvane::fuzzing::MemFile(input);

  tolvane::helper::Request request;
  std::string err;
  const tolvane::helper::ReadOutcome outcome = tolvane::helper::ReadMessage(in, &request, &err);

  uint64_t announced = 0;
  for (size_t i = 0; i < 4 && i < size; ++i) announced |= static_cast<uint64_t>(data[i]) << (8 * i);
  Check(static_cast<uint64_t>(tolvane::fuzzing::Offset(in)) <= 4 + announced);
  Check((outcome == tolvane::helper::ReadOutcome::EndOfInput) == (size == 0));
  Check((outcome == tolvane::helper::ReadOutcome::Failed) == !err.empty());
  if (outcome != tolvane::helper::ReadOutcome::Done) return 0;

  tolvane::helper::Response reply{tolvane::helper::protocolVersion, request.MessageID, request.Query, {}, {}};
  reply.Errors.push_back("unknown query: '" + request.Query + "'");
  const std::string text = tolvane::helper::Marshal(reply);

  std::string indented;
  Check(tolvane::json::Reindent(text, "  ", &indented, &err));
  std::string version, id, query;
  const tolvane::json::Member members[] = {
      tolvane::json::Member::Text("version", &version),
      tolvane::json::Member::Text("messageId", &id),
      tolvane::json::Member::Text("query", &query),
  };
  tolvane::json::StringSource back(text);
  Check(tolvane::json::Decode(back, members, "Response", &err));
  Check(version == "0.1.0" && id == request.MessageID && query == request.Query);
  return 0;
}

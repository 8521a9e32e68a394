// Microbenchmarks of the two codecs on the request path: the JSON reader
// decoding a request (and skipping what the record ignores) and the reply
// writer (Marshal) with the answers the queries give.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "cmd/helper/message.h"
#include "shared/json/json.h"

namespace {

using tolvane::helper::Request;
using tolvane::json::Member;

bool DecodeRequest(std::string_view body, Request* req, std::string* err) {
  const Member members[] = {Member::Text("query", &req->Query), Member::Text("messageId", &req->MessageID)};
  tolvane::json::StringSource in(body);
  return tolvane::json::Decode(in, members, "Request", err);
}

void Run(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    Request req;
    std::string err;
    if (!DecodeRequest(body, &req, &err)) state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(req);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

// The request a browser sends.
void BM_DecodeRequest(benchmark::State& state) { Run(state, R"({"query":"registrationInfo","messageId":"42"})"); }
BENCHMARK(BM_DecodeRequest);

// Keys that match only without case, escapes and non-ASCII in the texts.
void BM_DecodeRequestEscaped(benchmark::State& state) {
  Run(state, R"({"QUERY":"version \u00e9\ud83d\ude00 \"q\"","MessageID":"caf\u00e9 — ünïcödé"})");
}
BENCHMARK(BM_DecodeRequestEscaped);

// A member the record ignores, of the given size: a long string with an
// escape and non-ASCII now and then (the bulk of the 64 MiB request).
void BM_DecodeSkipString(benchmark::State& state) {
  std::string chunk(499, 'x');
  chunk += "\\\"\\u00e9\xC3\xA9";
  std::string bulk;
  while (bulk.size() < static_cast<size_t>(state.range(0))) bulk += chunk;
  Run(state, "{\"padding\":\"" + bulk + "\",\"query\":\"version\"}");
}
BENCHMARK(BM_DecodeSkipString)->Arg(4 << 10)->Arg(1 << 20);

// An ignored member holding nested containers and numbers.
void BM_DecodeSkipNested(benchmark::State& state) {
  std::string item = R"({"a":[1,2.5e10,-3,true,false,null],"b":{"c":"d","e":[[],{}]}},)";
  std::string bulk = "[";
  while (bulk.size() < static_cast<size_t>(state.range(0))) bulk += item;
  bulk += "0]";
  Run(state, "{\"extra\":" + bulk + ",\"query\":\"version\"}");
}
BENCHMARK(BM_DecodeSkipNested)->Arg(4 << 10)->Arg(1 << 20);

tolvane::helper::Response Reply(tolvane::helper::Answer answer, std::vector<std::string> errors = {}) {
  return tolvane::helper::Response{tolvane::helper::protocolVersion, "42", "version", std::move(answer),
                                   std::move(errors)};
}

void Marshal(benchmark::State& state, const tolvane::helper::Response& reply) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = tolvane::helper::Marshal(reply);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_MarshalVersion(benchmark::State& state) {
  Marshal(state, Reply(tolvane::helper::VersionInfo{tolvane::helper::appVersion, tolvane::helper::protocolVersion}));
}
BENCHMARK(BM_MarshalVersion);

void BM_MarshalRegistration(benchmark::State& state) {
  Marshal(state, Reply(tolvane::helper::RegistrationInfo{
                     "example-site", "example-company",
                     {"HOST1", "DOMAIN\\user", "4c4c4544-0042-3510-8048-b4c04f4e3132",
                      "9677aa7d-15cd-472a-a16d-79972ed1a48c"}}));
}
BENCHMARK(BM_MarshalRegistration);

void BM_MarshalIPInfo(benchmark::State& state) {
  Marshal(state, Reply(tolvane::helper::IPInfo{{"127.0.0.1/8", "192.168.1.23/24", "::1/128",
                                                "fe80::1c2b:3aff:fe4d:5e6f/64", "2001:db8::8a2e:370:7334/64"},
                                               "203.0.113.7"}));
}
BENCHMARK(BM_MarshalIPInfo);

// Every text needing escapes: HTML characters, controls, a backslash,
// U+2028 and invalid UTF-8, as an unknown query's echo and error carry them.
void BM_MarshalEscapes(benchmark::State& state) {
  const std::string q = "<b>&amp;</b>\t\x01\\ \xE2\x80\xA8 \xFF caf\xC3\xA9";
  tolvane::helper::Response r = Reply({}, {"unknown query: '" + q + "'"});
  r.Query = q;
  Marshal(state, r);
}
BENCHMARK(BM_MarshalEscapes);

}  // namespace

BENCHMARK_MAIN();

#include "cmd/helper/message.h"

#include <cstring>

#include "shared/text/coding.h"

namespace tolvane::helper {

const char* const appVersion = TOLVANE_APP_VERSION;

namespace {

// Bounds the JSON reader to the announced body length, so that nothing of a
// following message (or anything else on the pipe) is consumed.
class BodySource final : public json::Source {
 public:
  BodySource(os::File& in, uint32_t length) : in_(in), left_(length) {}
  bool Read(char* buf, size_t n, size_t* got, std::string* err) override {
    *got = 0;
    if (left_ == 0) return true;
    if (n > left_) n = left_;
    if (!in_.Read(buf, n, got, err)) return false;
    left_ -= *got;
    return true;
  }

 private:
  os::File& in_;
  uint64_t left_;
};

void WriteAssetMembers(json::Writer& w, const AssetInfo& a) {
  w.Key("hostId");
  w.String(a.HostID);
  w.Key("userId");
  w.String(a.UserID);
  w.Key("assetId");
  w.String(a.AssetID);
  w.Key("machineId");
  w.String(a.MachineID);
}

void WriteAnswer(json::Writer& w, const Answer& answer) {
  struct Visitor {
    json::Writer& w;
    void operator()(const std::monostate&) { w.Null(); }
    void operator()(const VersionInfo& v) {
      w.BeginObject();
      w.Key("version");
      w.String(v.Version);
      w.Key("protocolVersion");
      w.String(v.ProtocolVersion);
      w.EndObject();
    }
    void operator()(const IPInfo& v) {
      w.BeginObject();
      w.Key("machineIps");
      w.StringList(v.LocalIps);
      w.Key("internetIp");
      w.String(v.WanIP);
      w.EndObject();
    }
    void operator()(const AssetInfo& v) {
      w.BeginObject();
      WriteAssetMembers(w, v);
      w.EndObject();
    }
    void operator()(const RegistrationInfo& v) {
      w.BeginObject();
      w.Key("siteId");
      w.String(v.SiteID);
      w.Key("companyId");
      w.String(v.CompanyID);
      WriteAssetMembers(w, v.AssetInfo);
      w.EndObject();
    }
  };
  std::visit(Visitor{w}, answer);
}

}  // namespace

std::string Marshal(const Response& r) {
  json::Writer w;
  w.BeginObject();
  w.Key("version");
  w.String(r.Version);
  w.Key("messageId");
  w.String(r.MessageID);
  w.Key("query");
  w.String(r.Query);
  w.Key("response");
  WriteAnswer(w, r.Response);
  w.Key("errors");
  w.StringList(r.Errors);
  w.EndObject();
  return w.Take();
}

ReadOutcome ReadMessage(os::File& in, Request* request, std::string* err) {
  char len[text::kFixed32Size];
  size_t have = 0;
  while (have < sizeof len) {
    size_t got = 0;
    if (!in.Read(len + have, sizeof len - have, &got, err)) return ReadOutcome::Failed;
    if (got == 0) {
      if (have == 0) return ReadOutcome::EndOfInput;
      *err = "unexpected EOF";
      return ReadOutcome::Failed;
    }
    have += got;
  }
  const uint32_t n = text::DecodeFixed32(len);
  if (n == 0) return ReadOutcome::Done;

  bool queryCut = false;
  bool idCut = false;
  const json::Member members[] = {
      json::Member::Text("query", &request->Query, kMaxRequestValue, &queryCut),
      json::Member::Text("messageId", &request->MessageID, kMaxRequestValue, &idCut),
  };
  BodySource body(in, n);
  if (!json::Decode(body, members, "Request", err)) return ReadOutcome::Failed;
  // A cut value still gets a reply: the extension learns why its query was
  // not understood, which an ended run would not tell it.
  const std::string cut = " cut to its first " + std::to_string(kMaxRequestValue) + " bytes";
  if (queryCut) request->Cut.push_back("query" + cut);
  if (idCut) request->Cut.push_back("messageId" + cut);
  return ReadOutcome::Done;
}

bool WriteMessage(BufferedWriter& out, const Response& response, std::string* err) {
  // The whole text is built first: its length goes in front of it.
  const std::string body = Marshal(response);
  // Also keeps the 32-bit length from wrapping.
  if (body.size() > kMaxReplySize) {
    *err = "reply of " + std::to_string(body.size()) + " bytes exceeds " + std::to_string(kMaxReplySize);
    return false;
  }
  char len[text::kFixed32Size];
  text::EncodeFixed32(len, static_cast<uint32_t>(body.size()));
  return out.Write(len, sizeof len, err) && out.Write(body.data(), body.size(), err);
}

bool BufferedWriter::Write(const char* data, size_t n, std::string* err) {
  while (n > buf_.size() - used_) {
    size_t taken;
    if (used_ == 0) {
      // Nothing buffered: a large write goes straight through.
      if (!file_.WriteAll(data, n, err)) return false;
      return true;
    }
    taken = buf_.size() - used_;
    std::memcpy(buf_.data() + used_, data, taken);
    used_ += taken;
    if (!Flush(err)) return false;
    data += taken;
    n -= taken;
  }
  std::memcpy(buf_.data() + used_, data, n);
  used_ += n;
  return true;
}

bool BufferedWriter::Flush(std::string* err) {
  if (used_ == 0) return true;
  if (!file_.WriteAll(buf_.data(), used_, err)) return false;
  used_ = 0;
  return true;
}

}  // namespace tolvane::helper

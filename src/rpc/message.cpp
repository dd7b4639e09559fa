#include "rpc/message.h"

namespace vn::rpc {

std::vector<Error> RpcError::Causes() const {
  if (!cause) return {};
  return {cause};
}

ParsedLine ParseLine(std::string_view line) {
  ParsedLine p;
  auto req = json::Decode<Request>(line);
  if (!req) {
    p.error.emplace(kParseError, "parse error");
    return p;
  }
  p.request = std::move(*req);
  if (p.request.jsonrpc != "2.0" || p.request.method.empty()) p.error.emplace(kInvalidRequest, "invalid request");
  return p;
}

std::string IDText(std::string_view raw) {
  if (raw.empty()) return "null";
  std::string out;
  out.reserve(raw.size());
  bool in_string = false;
  for (size_t i = 0; i < raw.size(); i++) {
    char c = raw[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < raw.size())
        out += raw[++i];
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '"') in_string = true;
    out += c;
  }
  return out;
}

namespace {

std::string Head(std::string_view id, size_t extra) {
  std::string out;
  out.reserve(32 + id.size() + extra);
  out = R"({"jsonrpc":"2.0","id":)";
  out += IDText(id);
  return out;
}

}  // namespace

std::string Answer(std::string_view id, std::string_view result) {
  std::string out = Head(id, result.size());
  if (!result.empty()) {
    out += R"(,"result":)";
    out += result;
  }
  out += "}\n";
  return out;
}

std::string ErrorAnswer(std::string_view id, const RpcError& err) {
  std::string out = Head(id, err.message.size() + err.data.size());
  out += R"(,"error":{"code":)";
  out += std::to_string(err.code);
  out += R"(,"message":)";
  json::AppendQuoted(out, err.message);
  if (!err.data.empty()) {
    out += R"(,"data":)";
    out += err.data;
  }
  out += "}}\n";
  return out;
}

}  // namespace vn::rpc

#pragma once

// A transport that hands over the answer a test made up, for the rules that
// are FetchSensitivityTable's own: the status, the announced length, the size
// limit. It behaves as the real ones do: the body goes over in pieces, and a
// piece the sink refuses ends the transfer as not completed.
#include <algorithm>
#include <cstdint>
#include <string>

#include "download/http_transport.h"

namespace palettes::testing {

class FakeTransport : public HttpTransport {
 public:
  Result Get(const std::string& url, const DownloadLimits&, const BodySink& sink) override {
    requested_url = url;
    Result result;
    for (std::size_t at = 0; at < body.size(); at += piece)
      if (!sink(body.data() + at, std::min(piece, body.size() - at))) return result;
    result.completed = completed;
    result.status = status;
    result.announced_length = announced_length;
    result.received_length =
        received_length >= 0 ? received_length : static_cast<std::int64_t>(body.size());
    return result;
  }

  // The answer.
  bool completed = true;
  long status = 200;
  std::string body;
  std::int64_t announced_length = -1;
  std::int64_t received_length = -1;  // -1: the body's size, as when it came uncoded
  std::size_t piece = 16 << 10;

  std::string requested_url;
};

}  // namespace palettes::testing

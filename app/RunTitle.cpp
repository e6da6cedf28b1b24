// SPDX-License-Identifier: MIT
#include "app/RunTitle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace app {

void RunTitle::Reset() { *this = RunTitle(); }

void RunTitle::SetDocumentCount(int64_t done, int64_t total, Clock::time_point now) {
  // A count that goes back (a new range) starts again.
  if (!countStart_ || done < done_ || total != total_) {
    countStart_ = now;
    doneAtStart_ = done;
  }
  done_ = done;
  total_ = total;
  countNow_ = now;
}

std::string RunTitle::Duration(std::chrono::seconds span) {
  const int64_t s = std::max<int64_t>(span.count(), 0);
  char text[64];
  if (s < 60) {
    std::snprintf(text, sizeof text, "%lld с", static_cast<long long>(s));
  } else if (s < 3600) {
    std::snprintf(text, sizeof text, "%lld мин", static_cast<long long>((s + 59) / 60));
  } else {
    const int64_t minutes = (s + 59) / 60;
    std::snprintf(text, sizeof text, "%lld ч %02lld мин", static_cast<long long>(minutes / 60),
                  static_cast<long long>(minutes % 60));
  }
  return text;
}

std::string RunTitle::Prefix() const {
  std::string parts;
  auto add = [&parts](const std::string& part) { parts += (parts.empty() ? "" : ", ") + part; };
  if (printing_) add("ККМ печатает отчет");
  // 0 % too once the documents are counted: the run is under way.
  if (position_ > 0 || countStart_) add(std::to_string(position_) + "%");
  // The time left, at the pace of the documents taken so far in this count.
  const int64_t taken = done_ - doneAtStart_;
  if (countStart_ && taken > 0 && done_ < total_) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(countNow_ - *countStart_);
    const double left = static_cast<double>(spent.count()) * static_cast<double>(total_ - done_) /
                        static_cast<double>(taken) / 1000.0;
    // At least a second while a document is still to come.
    add("осталось " + Duration(std::chrono::seconds(
                          std::max<int64_t>(1, static_cast<int64_t>(std::ceil(left))))));
  }
  return parts.empty() ? std::string() : parts + " — ";
}

}  // namespace app

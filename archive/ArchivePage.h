// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "archive/Manifest.h"
#include "archive/OverviewPage.h"
#include "archive/Verify.h"

// index.html of an archive folder, from its manifest and the figures verify read from its files.
namespace archive {

PageModel PageModelOf(const Manifest& manifest, const VerifyReport& report);

// Writes dir/index.html from its manifest and what verify found in it (report, of this dir).
// false with the reason in Russian when the manifest could not be read or the page not written.
bool WriteArchivePage(const std::string& dir, const VerifyReport& report, std::string& problem);

}  // namespace archive

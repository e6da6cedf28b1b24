// SPDX-License-Identifier: MIT
// The archive's manifest reader on any text: it reads a manifest or refuses with a reason that
// names manifest.json; nothing else escapes. A manifest it reads names only the archive's own
// files, keeps every part within the bytes its file is vouched for, and reads back the same once
// written again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "archive/Manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  archive::Manifest manifest;
  std::string problem;
  if (!archive::ParseManifest(text, manifest, problem)) {
    fuzzsupport::Check(problem.starts_with("manifest.json: "));
    return 0;
  }
  for (const archive::FileRecord& f : manifest.files)
    fuzzsupport::Check(archive::IsArchiveFileName(f.name));
  for (const archive::Part& p : manifest.parts) {
    fuzzsupport::Check(archive::IsArchiveFileName(p.file));
    fuzzsupport::Check(p.start <= p.end);
    if (p.state != archive::PartState::Pending) {
      const archive::FileRecord* f = manifest.File(p.file);
      fuzzsupport::Check(f != nullptr && p.end <= f->bytes);
    }
  }
  const std::string again = archive::ManifestToJson(manifest).dump();
  archive::Manifest back;
  fuzzsupport::Check(archive::ParseManifest(again, back, problem));
  fuzzsupport::Check(archive::ManifestToJson(back).dump() == again);
  return 0;
}

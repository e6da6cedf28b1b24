// SPDX-License-Identifier: MIT
// The archive's own SHA-256, its manifest reader and the table of kinds of operation.
#include <gmock/gmock.h>

#include <cstring>
#include <fstream>

#include "archive/Archive.h"
#include "archive/Manifest.h"
#include "archive/Sha256.h"
#include "archive/Verify.h"
#include "tests/support/TempRegistry.h"

namespace archivetest {
namespace {

using archive::Json;
using ::testing::HasSubstr;

TEST(Sha256Test, KnownVectors) {
  // FIPS 180-4 examples and the long message of NIST's test set.
  struct Case {
    std::string text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // 55, 56 and 64 bytes: the padding's edges.
      {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
      {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(archive::Sha256Hex(c.text), c.digest) << c.text.size() << " bytes";
    // The processor's instructions (where it has them) and the portable rounds alike; fed in
    // uneven pieces, with a digest taken on the way, it comes to the same.
    for (const auto rounds : {archive::Sha256Rounds::Best, archive::Sha256Rounds::Portable}) {
      archive::Sha256 whole(rounds);
      whole.Update(c.text);
      EXPECT_EQ(whole.Hex(), c.digest) << c.text.size() << " bytes";
      archive::Sha256 sha(rounds);
      for (std::size_t at = 0, step = 1; at < c.text.size(); at += step, step = step * 3 % 97 + 1) {
        sha.Update(std::string_view(c.text).substr(at, step));
        (void)sha.Hex();
      }
      EXPECT_EQ(sha.Hex(), c.digest) << c.text.size() << " bytes in pieces";
      EXPECT_EQ(sha.Bytes(), c.text.size());
    }
  }
}

// Every length up to a few blocks, of bytes of every value: the instructions give what the
// portable rounds give.
TEST(Sha256Test, TheInstructionsAgreeWithThePortableRounds) {
  std::string text;
  uint32_t x = 24;
  for (std::size_t n = 0; n < 1100; ++n) {
    x = x * 1103515245u + 12345u;
    text += static_cast<char>(x >> 24);
    archive::Sha256 best, portable(archive::Sha256Rounds::Portable);
    best.Update(text);
    portable.Update(text);
    ASSERT_EQ(best.Hex(), portable.Hex()) << n + 1 << " bytes";
  }
}

archive::Manifest SampleManifest() {
  archive::Manifest m;
  m.identity = {"000012345678", "0123456789", "007712345678", "000056781234"};
  archive::Ranges r;
  r.dateFrom[0] = 15, r.dateFrom[1] = 6, r.dateFrom[2] = 4;
  r.dateTo[0] = 3, r.dateTo[1] = 2, r.dateTo[2] = 5;
  r.shiftFrom = 121, r.shiftTo = 122, r.kpkFrom = 1, r.kpkTo = 40;
  m.ranges = r;
  m.parts = archive::PlanParts(r);
  m.files.push_back({"device.txt", 10, archive::Sha256Hex("0123456789")});
  m.files.push_back({"documents.txt", 500, archive::Sha256Hex("x")});
  m.parts[0].state = archive::PartState::Whole;
  m.parts[0].end = 10;
  m.parts.back().state = archive::PartState::Short;
  m.parts.back().end = 500;
  m.parts.back().lastWholeKpk = 17;
  m.parts.back().mark = "Документ снят не полностью: (-1) Нет связи с ККМ";
  m.parts.back().counts = Json::object({{"documents", 17}});
  m.started = m.updated = "2027-01-02T20:00:00Z";
  m.programVersion = "1.0.0";
  m.driverVersion = "Fiskolan 1.0.0";
  return m;
}

TEST(ManifestTest, WrittenAndReadBackTheSame) {
  const archive::Manifest m = SampleManifest();
  const Json json = archive::ManifestToJson(m);
  archive::Manifest back;
  std::string problem;
  ASSERT_TRUE(archive::ParseManifest(json.dump(), back, problem)) << problem;
  EXPECT_EQ(archive::ManifestToJson(back), json);
  EXPECT_EQ(back.parts.size(), 3u + 2 * 2 + 3);
  // The file's text, written part by part, is the same document.
  EXPECT_EQ(Json::parse(archive::ManifestText(m)), json);
  EXPECT_EQ(back.parts.back().lastWholeKpk, 17);
}

TEST(ManifestTest, HostileManifestsAreRefusedWithTheirPlace) {
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    const char* says;
  };
  const Case cases[] = {
      {"a file outside the folder", [](Json& j) { j["files"][0]["name"] = "../../etc/passwd"; },
       "files[0].name: «../../etc/passwd» — не файл архива"},
      {"a part's file outside", [](Json& j) { j["parts"][1]["file"] = "/tmp/x.txt"; },
       "parts[1].file"},
      {"a file named twice", [](Json& j) { j["files"][1]["name"] = "device.txt"; },
       "назван дважды"},
      {"a digest that is none", [](Json& j) { j["files"][0]["sha256"] = "abc"; },
       "files[0].sha256"},
      {"negative bytes", [](Json& j) { j["files"][0]["bytes"] = -1; }, "files[0].bytes"},
      {"huge bytes", [](Json& j) { j["files"][0]["bytes"] = 18446744073709551615ull; },
       "files[0].bytes"},
      {"a part past its file", [](Json& j) { j["parts"][0]["end"] = 11; }, "parts[0].end"},
      {"an end before the start",
       [](Json& j) { j["parts"][0]["start"] = 5, j["parts"][0]["end"] = 4; }, "parts[0].end"},
      {"an unknown kind", [](Json& j) { j["parts"][2]["kind"] = "delete-all"; },
       "неизвестный вид части"},
      {"an unknown state", [](Json& j) { j["parts"][2]["state"] = "fine"; },
       "неизвестное состояние"},
      {"identity not digits", [](Json& j) { j["identity"]["inn"] = "77-12"; }, "identity.inn"},
      {"another format", [](Json& j) { j["format"] = "zorvel-report"; }, "не манифест архива"},
      {"a later version", [](Json& j) { j["version"] = 2; }, "версия 2"},
      {"parts not a list", [](Json& j) { j["parts"] = "all"; }, "parts: должно быть списком"},
      {"a part without its id", [](Json& j) { j["parts"][3].erase("id"); },
       "parts[3].id: нет поля"},
      {"a shift out of range", [](Json& j) { j["parts"][3]["shift"] = 123456; }, "parts[3].shift"},
      {"a count below 0", [](Json& j) { j["parts"][0]["counts"]["lines"] = -3; },
       "parts[0].counts.lines"},
      {"a date that is none", [](Json& j) { j["ranges"]["dates"]["to"] = "31.13.05"; },
       "ranges.dates.to"},
  };
  for (const Case& c : cases) {
    Json j = archive::ManifestToJson(SampleManifest());
    c.edit(j);
    archive::Manifest m;
    std::string problem;
    EXPECT_FALSE(archive::ParseManifest(j.dump(), m, problem)) << c.name;
    EXPECT_THAT(problem, HasSubstr(c.says)) << c.name;
  }
  for (const std::string& text : {std::string(""), std::string("{"), std::string(100000, '['),
                                  std::string("\0{}", 3), std::string("[1,2,3]")}) {
    archive::Manifest m;
    std::string problem;
    EXPECT_FALSE(archive::ParseManifest(text, m, problem)) << text.substr(0, 20);
    EXPECT_THAT(problem, HasSubstr("manifest.json"));
  }
}

TEST(ManifestTest, ReadOnlyFromARegularFileInTheFolder) {
  testsupport::TempDir dir;
  archive::Manifest m;
  std::string problem;
  EXPECT_EQ(archive::ReadManifest(dir.Path().string(), m, problem), archive::ManifestRead::Missing);
  ASSERT_TRUE(archive::WriteManifest(dir.Path().string(), SampleManifest(), problem)) << problem;
  EXPECT_EQ(archive::ReadManifest(dir.Path().string(), m, problem), archive::ManifestRead::Read)
      << problem;
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "manifest.json.tmp"));

  // A link in its place, even to a good manifest, is not followed.
  testsupport::TempDir other;
  std::filesystem::rename(dir.Path() / "manifest.json", other.Path() / "manifest.json");
  std::filesystem::create_symlink(other.Path() / "manifest.json", dir.Path() / "manifest.json");
  EXPECT_EQ(archive::ReadManifest(dir.Path().string(), m, problem), archive::ManifestRead::Bad);
  EXPECT_THAT(problem, HasSubstr("символьная ссылка"));
  std::filesystem::remove(dir.Path() / "manifest.json");
  std::filesystem::create_directory(dir.Path() / "manifest.json");
  EXPECT_EQ(archive::ReadManifest(dir.Path().string(), m, problem), archive::ManifestRead::Bad);
  EXPECT_THAT(problem, HasSubstr("не обычный файл"));
}

TEST(ManifestTest, ReadPartByPartItIsTheSameManifest) {
  testsupport::TempDir dir;
  std::string problem;
  const archive::Manifest sample = SampleManifest();
  ASSERT_TRUE(archive::WriteManifest(dir.Path().string(), sample, problem)) << problem;
  // The file is the text of the manifest, byte for byte.
  std::ifstream in(dir.Path() / "manifest.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), archive::ManifestText(sample));

  archive::Manifest head;
  std::vector<archive::Part> handed;
  ASSERT_EQ(archive::ReadManifest(dir.Path().string(), head, problem,
                                  [&](archive::Part&& p) {
                                    // The head is read before the first part is handed on.
                                    EXPECT_EQ(head.files.size(), 2u);
                                    handed.push_back(std::move(p));
                                  }),
            archive::ManifestRead::Read)
      << problem;
  EXPECT_TRUE(head.parts.empty());
  head.parts = std::move(handed);
  EXPECT_EQ(archive::ManifestToJson(head), archive::ManifestToJson(sample));
}

TEST(ManifestTest, KeysInAnyOrderAndGivenTwiceReadAsTheParserReadsThem) {
  const Json j = archive::ManifestToJson(SampleManifest());
  // The parts before the files they lie in; a key given twice counts with its last value.
  std::string rest;
  for (const auto& [key, value] : j.items())
    if (key != "parts") rest += ", \"" + key + "\": " + value.dump();
  const std::string parts = j["parts"].dump(), bad = "[{\"id\": 1}]";
  archive::Manifest m;
  std::string problem;
  ASSERT_TRUE(archive::ParseManifest("{\"parts\": " + bad + ", \"parts\": " + parts + rest + "}", m,
                                     problem))
      << problem;
  EXPECT_EQ(archive::ManifestToJson(m), j);
  EXPECT_FALSE(archive::ParseManifest("{\"parts\": " + parts + ", \"parts\": " + bad + rest + "}",
                                      m, problem));
  EXPECT_THAT(problem, HasSubstr("parts[0].id: должно быть строкой"));
}

TEST(ManifestTest, APartIsNamedByItsKindAndShiftAndLiesInItsKindsFile) {
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    const char* says;
  };
  const Case cases[] = {
      {"another shift's name", [](Json& j) { j["parts"][3]["id"] = "shift-999-totals"; },
       "parts[3].id: «shift-999-totals» — не имя этой части (у нее — «shift-121-totals»)"},
      {"a name of its own", [](Json& j) { j["parts"][0]["id"] = "everything"; }, "parts[0].id"},
      {"a shift's part without a shift", [](Json& j) { j["parts"][4]["shift"] = nullptr; },
       "parts[4].shift: у части смены нет номера смены"},
      {"another kind's file", [](Json& j) { j["parts"][3]["file"] = "documents.txt"; },
       "parts[3].file: у части вида «shift-totals» файл shifts.txt"},
      {"the same part twice", [](Json& j) { j["parts"][5] = j["parts"][3]; },
       "parts[5].id: часть «shift-121-totals» названа дважды"},
      {"a time that is not UTC", [](Json& j) { j["parts"][0]["taken"] = "вчера"; },
       "parts[0].taken"},
  };
  for (const Case& c : cases) {
    Json j = archive::ManifestToJson(SampleManifest());
    c.edit(j);
    archive::Manifest m;
    std::string problem;
    EXPECT_FALSE(archive::ParseManifest(j.dump(), m, problem)) << c.name;
    EXPECT_THAT(problem, HasSubstr(c.says)) << c.name;
  }
  // What it keeps of a part gives back the same text: counts of its own keys and in its order,
  // a time, a mark.
  Json j = archive::ManifestToJson(SampleManifest());
  j["parts"][0]["counts"] = Json::parse(R"({"bytes": 5, "extra": 7, "lines": 2, "more": 0})");
  j["parts"][1]["counts"] = Json::parse(R"({"wholeDocuments": 1, "bytes": 2, "lines": 3})");
  j["parts"][2]["taken"] = "2027-01-02T23:59:07Z";
  archive::Manifest m;
  std::string problem;
  ASSERT_TRUE(archive::ParseManifest(j.dump(), m, problem)) << problem;
  EXPECT_EQ(archive::ManifestToJson(m).dump(), j.dump());
  EXPECT_EQ(m.parts[0].counts.value("extra", -1), 7);
  EXPECT_EQ(m.parts[1].counts.value("documents", -1), -1);
}

TEST(KindTableTest, AFileReplacesTheDefaults) {
  testsupport::TempDir dir;
  const auto write = [&](const char* text) {
    std::ofstream(dir.Path() / "kinds.json") << text;
    return (dir.Path() / "kinds.json").string();
  };
  archive::KindTable table = archive::DefaultKindTable();
  EXPECT_EQ(table.at(11), archive::OperationKind::Sale);
  EXPECT_EQ(table.at(13), archive::OperationKind::SaleReturn);
  EXPECT_EQ(table.at(41), archive::OperationKind::ShiftClosing);
  std::string problem;
  ASSERT_TRUE(archive::ReadKindTable(
      write(
          R"({"format": "zorvel-kinds", "kinds": {"1": "sale", "2": "purchase-return", "9": "shift-closing"}})"),
      table, problem))
      << problem;
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table.at(2), archive::OperationKind::PurchaseReturn);
  EXPECT_EQ(table.count(11), 0u);

  for (auto [text, says] :
       {std::pair{"[]", "не JSON-объект"}, std::pair{R"({"kinds": {}})", "format"},
        std::pair{R"({"format": "zorvel-kinds", "kinds": {"256": "sale"}})", "kinds.256"},
        std::pair{R"({"format": "zorvel-kinds", "kinds": {"-1": "sale"}})", "kinds.-1"},
        std::pair{R"({"format": "zorvel-kinds", "kinds": {"11": "gift"}})", "вид операции"}}) {
    archive::KindTable kept = archive::DefaultKindTable();
    EXPECT_FALSE(archive::ReadKindTable(write(text), kept, problem)) << text;
    EXPECT_THAT(problem, HasSubstr(says)) << text;
    EXPECT_EQ(kept.size(), archive::DefaultKindTable().size()) << "left as it was";
  }
}

}  // namespace
}  // namespace archivetest

// The official JSON Schema test suite, run as data: every case of every
// required file of the five drafts, and the optional format files of the
// drafts that assert "format".

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "jsonschema/validator.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using jsonschema::Draft;

const fs::path SUITE = fs::path(QOR_TEST_VECTORS) / "json-schema" / "tests";

struct DraftDir {
  const char* dir;
  Draft draft;
};
constexpr DraftDir DRAFTS[] = {{"draft4", Draft::Draft4},
                               {"draft6", Draft::Draft6},
                               {"draft7", Draft::Draft7},
                               {"draft2019-09", Draft::Draft201909},
                               {"draft2020-12", Draft::Draft202012}};

// Groups left out, by draft, file and group description, with the reason.
// Every other group of a listed file must compile and give every expected verdict.
struct Exclusion {
  const char* draft;  // nullptr: every draft
  const char* file;
  const char* group;  // nullptr: the whole file
  const char* reason;
};
constexpr const char* REMOTE = "needs a document from the suite's remotes; references to other documents must fail";
constexpr const char* CUSTOM_META =
    "its \"$schema\" names a custom meta-schema among the suite's remotes; only the five standard ones are known";
const Exclusion EXCLUSIONS[] = {
    {nullptr, "refRemote.json", nullptr, REMOTE},
    {"draft2020-12", "dynamicRef.json", "strict-tree schema, guards against misspelled properties", REMOTE},
    {"draft2020-12", "dynamicRef.json", "tests for implementation dynamic anchor and reference link", REMOTE},
    {"draft2020-12", "dynamicRef.json", "$ref and $dynamicAnchor are independent of order - $defs first", REMOTE},
    {"draft2020-12", "dynamicRef.json", "$ref and $dynamicAnchor are independent of order - $ref first", REMOTE},
    {"draft2020-12", "dynamicRef.json", "$ref to $dynamicRef finds detached $dynamicAnchor", REMOTE},
    {nullptr, "vocabulary.json", "schema that uses custom metaschema with with no validation vocabulary", CUSTOM_META},
    {nullptr, "vocabulary.json", "ignore unrecognized optional vocabulary", CUSTOM_META},
};

const Exclusion* excluded(const std::string& draft, const std::string& file, const std::string& group) {
  for (const auto& e : EXCLUSIONS) {
    if (e.draft != nullptr && draft != e.draft) continue;
    if (file != e.file) continue;
    if (e.group == nullptr || group == e.group) return &e;
  }
  return nullptr;
}

// Formats whose optional files apply (drafts 4, 6 and 7 assert "format").
const std::set<std::string> FORMAT_FILES = {
    "date-time.json", "date.json",         "email.json",         "hostname.json",   "idn-email.json",
    "idn-hostname.json", "ipv4.json",      "ipv6.json",          "iri-reference.json", "iri.json",
    "json-pointer.json", "regex.json",     "relative-json-pointer.json", "time.json", "unknown.json",
    "uri-reference.json", "uri-template.json", "uri.json"};

struct SuiteFile {
  std::string draft;
  Draft dialect;
  fs::path path;
  std::string name;  // relative to the draft folder
};

void PrintTo(const SuiteFile& f, std::ostream* os) { *os << f.draft << "/" << f.name; }

std::vector<SuiteFile> suite_files() {
  std::vector<SuiteFile> out;
  for (const auto& d : DRAFTS) {
    fs::path dir = SUITE / d.dir;
    if (!fs::is_directory(dir)) continue;  // reported by SuiteIsPresent
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() == ".json") out.push_back({d.dir, d.draft, entry.path(), entry.path().filename()});
    }
    bool asserts_format = d.draft == Draft::Draft4 || d.draft == Draft::Draft6 || d.draft == Draft::Draft7;
    if (asserts_format && fs::exists(dir / "optional" / "format")) {
      for (const auto& entry : fs::directory_iterator(dir / "optional" / "format")) {
        std::string name = entry.path().filename();
        if (FORMAT_FILES.count(name) != 0) out.push_back({d.dir, d.draft, entry.path(), "optional/format/" + name});
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return out;
}

struct Tally {
  int passed = 0;
  int total = 0;
  int excluded = 0;
};
std::map<std::string, Tally>& tallies() {
  static std::map<std::string, Tally> t;
  return t;
}

class Figures : public ::testing::Environment {
 public:
  void TearDown() override {
    for (const auto& [draft, t] : tallies()) {
      std::printf("json-schema suite %s: %d of %d in-scope cases pass (%d cases excluded)\n", draft.c_str(),
                  t.passed, t.total, t.excluded);
    }
  }
};
const auto* const FIGURES = ::testing::AddGlobalTestEnvironment(new Figures);

TEST(JsonSchemaSuiteFiles, SuiteIsPresent) {
  for (const auto& d : DRAFTS) EXPECT_TRUE(fs::is_directory(SUITE / d.dir)) << SUITE / d.dir;
}

class Suite : public ::testing::TestWithParam<SuiteFile> {};

TEST_P(Suite, EveryCaseGivesItsExpectedVerdict) {
  const SuiteFile& f = GetParam();
  std::ifstream in(f.path);
  json groups = json::parse(in);
  Tally& tally = tallies()[f.draft];
  for (const auto& group : groups) {
    const std::string description = group["description"];
    jsonschema::Options options;
    options.default_draft = f.dialect;
    if (excluded(f.draft, f.name, description) != nullptr) {
      // Each of these needs an outside document, which must be refused.
      EXPECT_FALSE(jsonschema::Validator::compile(group["schema"], options).has_value())
          << f.name << " / " << description << " compiles; its exclusion is stale";
      tally.excluded += static_cast<int>(group["tests"].size());
      continue;
    }
    auto validator = jsonschema::Validator::compile(group["schema"], options);
    for (const auto& test : group["tests"]) {
      ++tally.total;
      const bool expected = test["valid"];
      if (!validator) {
        ADD_FAILURE() << f.name << " / " << description << " / " << test["description"].get<std::string>()
                      << ": schema did not compile: " << validator.error();
        continue;
      }
      auto verdict = validator->validate(test["data"]);
      if (verdict.has_value() == expected) {
        ++tally.passed;
      } else {
        ADD_FAILURE() << f.name << " / " << description << " / " << test["description"].get<std::string>()
                      << ": expected " << (expected ? "valid" : "invalid")
                      << (verdict ? std::string() : ", got: " + verdict.error());
      }
    }
  }
}

std::string file_test_name(const ::testing::TestParamInfo<SuiteFile>& info) {
  std::string name = info.param.draft + "_" + info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(JsonSchemaSuite, Suite, ::testing::ValuesIn(suite_files()), file_test_name);

}  // namespace

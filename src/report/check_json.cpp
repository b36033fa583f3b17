#include "report/check_json.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "host/utf8.h"
#include "numbers/numeric_field.h"
#include "report/code_page_437.h"

namespace palvex {

namespace {

using Json = nlohmann::ordered_json;

// Text as itself when it is valid UTF-8, otherwise readable: U+FFFD for each stray byte.
std::string readable(std::string_view bytes) {
  std::string text;
  for (char32_t point : host::decodeUtf8(bytes)) host::appendUtf8(text, point);
  return text;
}

std::string hex(std::string_view bytes) {
  std::string digits;
  for (char c : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
    digits += pair;
  }
  return digits;
}

// A name or path, with its bytes beside it where they are not UTF-8.
void putName(Json& object, const std::string& key, const std::string& bytes) {
  object[key] = readable(bytes);
  if (!host::isValidUtf8(bytes)) object[key + "_hex"] = hex(bytes);
}

// A number as the display file shows it, so a share is 33.33 and not its single's digits.
double shown(std::string_view field, float value) {
  return std::strtod(formatNumericField(field, value).c_str(), nullptr);
}

Json fileObject(const CheckedFile& file) {
  if (file.name.empty()) return nullptr;
  Json object = Json::object();
  putName(object, "name", file.name);
  if (file.hostPath.empty()) {
    object["host_path"] = nullptr;
  } else {
    putName(object, "host_path", file.hostPath);
  }
  return object;
}

std::string octal(std::uint32_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::string checkJson(const BoardCheck& check) {
  Json files = Json::object();
  Json configuration = fileObject(check.configuration);
  if (!configuration.is_null() && !check.lineEnds.empty()) {
    configuration["line_ends"] = check.lineEnds;
    configuration["encoding"] = check.encoding.empty() ? Json(nullptr) : Json(check.encoding);
  }
  files["configuration"] = configuration;
  Json users = fileObject(check.users);
  if (!users.is_null() && check.records) {
    users["size"] = *check.userFileSize;
    users["records"] = *check.records;
  }
  files["users"] = users;
  Json display = fileObject(check.display);
  if (!display.is_null() && check.displayFacts) {
    const FileFacts& facts = *check.displayFacts;
    display["replaced"] = facts.exists;
    if (facts.info) {
      display["owner"] = facts.info->owner;
      display["group"] = facts.info->group;
      display["mode"] = octal(facts.info->permissions);
    }
    putName(display, "directory", facts.directory);
    if (facts.directoryInfo) {
      display["directory_owner"] = facts.directoryInfo->owner;
      display["directory_group"] = facts.directoryInfo->group;
      display["directory_mode"] = octal(facts.directoryInfo->permissions);
    }
  }
  files["display"] = display;
  Json siblings = Json::array();
  for (const auto& sibling : check.siblings) {
    Json also = fileObject(sibling.file);
    also["format"] = sibling.format;
    if (sibling.facts) also["replaced"] = sibling.facts->exists;
    siblings.push_back(std::move(also));
  }
  if (!siblings.empty()) files["siblings"] = std::move(siblings);

  Json levels = Json::array();
  for (const auto& row : check.levels) {
    Json level = Json::object();
    level["line"] = row.line;
    level["level"] = static_cast<double>(row.level);
    level["description"] = codePage437ToUtf8(row.description);
    level["users"] = row.users ? Json(static_cast<std::int64_t>(*row.users)) : Json(nullptr);
    level["share"] = row.share ? Json(shown("####.##", *row.share)) : Json(nullptr);
    levels.push_back(std::move(level));
  }
  Json findings = Json::array();
  for (const auto& finding : check.findings) {
    findings.push_back(
        Json{{"code", finding.code}, {"line", finding.line}, {"text", readable(finding.text)}});
  }
  Json error = nullptr;
  if (check.error) {
    error = Json{{"number", check.error->number},
                 {"report", check.error->report},
                 {"explanation", readable(check.error->explanation)}};
  }
  Json object = Json::object();
  object["status"] = check.status();
  object["files"] = std::move(files);
  object["levels"] = std::move(levels);
  object["findings"] = std::move(findings);
  object["error"] = std::move(error);
  return object.dump(2) + "\n";
}

}  // namespace palvex

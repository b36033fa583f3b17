#include "report/check_json.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host/clock.h"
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

// A name or path, null where there is none, and its bytes in hex beside it where they are not
// UTF-8.
void putName(Json& object, const std::string& key, const std::string& bytes) {
  object[key] = bytes.empty() ? Json(nullptr) : Json(readable(bytes));
  object[key + "_hex"] = host::isValidUtf8(bytes) ? Json(nullptr) : Json(hex(bytes));
}

template <typename T>
Json orNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// A number as the display file shows it, so a share is 33.33 and not its single's digits.
double shown(std::string_view field, float value) {
  return std::strtod(formatNumericField(field, value).c_str(), nullptr);
}

// A whole level as an integer, so that 10 is 10 and not 10.0; any other as its single's value.
Json levelValue(float level) {
  if (std::trunc(level) == level && std::fabs(level) <= 0x1p53f) {
    return static_cast<std::int64_t>(level);
  }
  return static_cast<double>(level);
}

std::string octal(std::uint32_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// An owner, group and mode where the host keeps them for the file itself.
void putOwnership(Json& object, const std::string& prefix,
                  const std::optional<host::EntryInfo>& info) {
  bool own = info && info->ownMode;
  object[prefix + "owner"] = own ? Json(info->owner) : Json(nullptr);
  object[prefix + "group"] = own ? Json(info->group) : Json(nullptr);
  object[prefix + "mode"] = own ? Json(octal(info->permissions)) : Json(nullptr);
}

Json fileObject(const CheckedFile& file) {
  Json object = Json::object();
  putName(object, "name", file.name);
  putName(object, "host_path", file.hostPath);
  return object;
}

// A file the run would write, as it is now, and whether the run would write it.
Json outputObject(const CheckedFile& file, const std::optional<FileFacts>& facts, bool wouldWrite) {
  Json display = fileObject(file);
  const bool exists = facts && facts->exists && facts->info;
  display["exists"] = facts ? Json(facts->exists) : Json(nullptr);
  display["size"] = exists ? Json(facts->info->size) : Json(nullptr);
  display["modified"] =
      exists && facts->info->modified ? Json(host::rfc3339(*facts->info->modified)) : Json(nullptr);
  putOwnership(display, "", exists ? facts->info : std::optional<host::EntryInfo>());
  putName(display, "directory", facts ? facts->directory : std::string());
  putOwnership(display, "directory_",
               facts ? facts->directoryInfo : std::optional<host::EntryInfo>());
  display["would_write"] = wouldWrite;
  return display;
}

}  // namespace

std::string checkJson(const BoardCheck& check, std::string_view version, std::int64_t checkedAt) {
  Json files = Json::object();
  Json configuration = fileObject(check.configuration);
  configuration["line_ends"] = check.lineEnds.empty() ? Json(nullptr) : Json(check.lineEnds);
  configuration["encoding"] = check.encoding.empty() ? Json(nullptr) : Json(check.encoding);
  files["configuration"] = std::move(configuration);
  Json users = fileObject(check.users);
  users["size"] = orNull(check.userFileSize);
  users["records"] = orNull(check.records);
  files["users"] = std::move(users);
  files["display"] = outputObject(check.display, check.displayFacts, !check.error);
  Json siblings = Json::array();
  for (const auto& sibling : check.siblings) {
    Json also = outputObject(sibling.file, sibling.facts, !check.error);
    also["format"] = sibling.format;
    siblings.push_back(std::move(also));
  }
  files["siblings"] = std::move(siblings);

  Json levels = Json::array();
  for (const auto& row : check.levels) {
    Json level = Json::object();
    level["line"] = row.line;
    level["level"] = levelValue(row.level);
    std::string_view description = row.description;
    while (!description.empty() && description.back() == ' ') description.remove_suffix(1);
    while (!description.empty() && description.front() == ' ') description.remove_prefix(1);
    level["description"] = codePage437ToUtf8(description);
    level["field"] = codePage437ToUtf8(row.description);
    level["users"] = row.users ? Json(static_cast<std::int64_t>(*row.users)) : Json(nullptr);
    level["share"] = row.share ? Json(shown("####.##", *row.share)) : Json(nullptr);
    levels.push_back(std::move(level));
  }
  Json totals = Json::object();
  totals["records"] = orNull(check.records);
  totals["users_counted"] = orNull(check.usersCounted);
  totals["users_in_no_entry"] = orNull(check.usersInNoEntry);
  Json findings = Json::array();
  for (const auto& finding : check.findings) {
    findings.push_back(Json{{"code", finding.code},
                            {"severity", severityName(finding.severity)},
                            {"line", finding.line == 0 ? Json(nullptr) : Json(finding.line)},
                            {"text", readable(finding.text)}});
  }
  Json error = nullptr;
  if (check.error) {
    error = Json{{"number", check.error->number},
                 {"report", check.error->report},
                 {"explanation", readable(check.error->explanation)}};
  }
  Json object = Json::object();
  object["schema"] = kJsonSchema;
  object["version"] = version;
  object["checked_at"] = host::rfc3339(checkedAt);
  object["status"] = check.status();
  object["files"] = std::move(files);
  object["levels"] = std::move(levels);
  object["totals"] = std::move(totals);
  object["findings"] = std::move(findings);
  object["error"] = std::move(error);
  return object.dump(2) + "\n";
}

}  // namespace palvex

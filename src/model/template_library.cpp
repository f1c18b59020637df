/*
 * Reads and edits the template records held in the shared app state, taking the state lock for
 * each call. A TemplateRef pairs a position with a name. resolve checks the name at that position
 * first and otherwise searches by name, so a ref still finds its record after records before it
 * were removed. Also gives a template a random id when it has none and tests whether a body starts
 * as an HTML document.
 */
#include "model/template_library.h"

#include <QUuid>

#include "base/ascii.h"
#include "model/app_state.h"
#include "model/json_fields.h"

namespace quorvel {
namespace {

constexpr std::string_view kBlanks = " \t\n\v\f\r";

// Where `ref` now is: its own place while the name there still matches, else the first record
// with that name.
std::optional<size_t> resolve(const std::vector<Json>& templates, const TemplateRef& ref) {
  // For example, ref {2, "Welcome"} after record 0 was removed: slot 2 now holds another name or
  // nothing, so the scan finds "Welcome" at 1.
  if (ref.index < templates.size() && json_string(templates[ref.index], "name") == ref.name) return ref.index;
  for (size_t i = 0; i < templates.size(); ++i)
    if (json_string(templates[i], "name") == ref.name) return i;
  return std::nullopt;
}

Json to_json(const std::vector<std::string>& texts) {
  Json list = Json::array();
  for (const std::string& t : texts) list.push_back(t);
  return list;
}

}  // namespace

std::string template_id(const Json& email_template) { return json_string(email_template, kTemplateIdKey); }

void ensure_template_id(Json& email_template) {
  if (!email_template.is_object() || !template_id(email_template).empty()) return;
  // Only an object with no id gets one, so an existing id is never replaced; the id is a random
  // UUID without braces.
  email_template[kTemplateIdKey] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

bool is_html_document(std::string_view body) {
  const size_t start = body.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return false;
  // 14 is the length of "<!doctype html". The head is compared after lowercasing and after the
  // leading blanks are skipped, so "  <!DOCTYPE HTML>" passes.
  const std::string head = ascii_lower(body.substr(start, 14));
  return head.starts_with("<!doctype html") || head.starts_with("<html");
}

std::vector<std::string> TemplateLibrary::names() const {
  auto s = state_.lock();
  std::vector<std::string> out;
  out.reserve(s->templates.size());
  for (const Json& t : s->templates) out.push_back(json_string(t, "name"));
  return out;
}

std::optional<TemplateRef> TemplateLibrary::find(const std::string& name) const {
  auto s = state_.lock();
  for (size_t i = 0; i < s->templates.size(); ++i)
    if (json_string(s->templates[i], "name") == name) return TemplateRef{i, name};
  return std::nullopt;
}

std::optional<std::pair<TemplateRef, Json>> TemplateLibrary::get(const TemplateRef& ref) const {
  auto s = state_.lock();
  const auto at = resolve(s->templates, ref);
  if (!at) return std::nullopt;
  return std::pair{TemplateRef{*at, ref.name}, s->templates[*at]};
}

TemplateLibrary::Stored TemplateLibrary::store(const std::optional<TemplateRef>& editing,
                                               const TemplateFields& fields) {
  // Built before the lock is taken, so the locked section is shorter.
  Json attachments = to_json(fields.attachments);
  auto s = state_.lock();
  std::vector<Json>& templates = s->templates;
  // An editing ref that no longer resolves falls through to adding, where it is refused if another
  // record already has the name.
  if (const auto at = editing ? resolve(templates, *editing) : std::nullopt) {
    // Built aside and swapped in, so the slot goes from the old record to the new one at once;
    // keys other programs or versions wrote stay where they were.
    Json record = templates[*at].is_object() ? templates[*at] : Json::object();
    record["name"] = fields.name;
    record["subject"] = fields.subject;
    record["body"] = fields.body;
    record["attachments"] = std::move(attachments);
    record["alignment"] = fields.alignment;
    templates[*at] = std::move(record);
    return {Stored::updated, {*at, fields.name}};
  }
  for (const Json& t : templates)
    if (json_string(t, "name") == fields.name) return {Stored::duplicate_name, {}};
  templates.push_back(Json{{"name", fields.name},
                           {"subject", fields.subject},
                           {"body", fields.body},
                           {"attachments", std::move(attachments)},
                           {"alignment", fields.alignment}});
  // The returned ref points at the new last position.
  return {Stored::added, {templates.size() - 1, fields.name}};
}

bool TemplateLibrary::remove(const TemplateRef& ref) {
  auto s = state_.lock();
  const auto at = resolve(s->templates, ref);
  if (!at) return false;
  // Later records shift down by one; refs to them still resolve by name.
  s->templates.erase(s->templates.begin() + static_cast<std::ptrdiff_t>(*at));
  return true;
}

}  // namespace quorvel

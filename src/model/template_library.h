#pragma once
// The template library over StateData::templates: the lookups and changes the template editor
// makes. Each change is one short hold of campaign_lock in which a record is replaced, added or
// removed whole, so a campaign thread never sees a half-edited template. Any thread; the caller
// holds no lock.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/json.h"

namespace quorvel {

class AppState;

// True when `body`, without its leading white space and in any letter case, begins with
// "<!doctype html" or "<html": an HTML document rather than plain text.
bool is_html_document(std::string_view body);

// A template's stable id: kept through renames (an edit keeps the keys it does not know), so what
// a step sent stays tied to its template. A template gets one when it is first sent, so a file
// that is loaded and saved again stays as it was.
inline constexpr const char* kTemplateIdKey = "id";
std::string template_id(const Json& email_template);  // "" when it has none yet
void ensure_template_id(Json& email_template);

// A template's place in the library: its position and the name it had there. A library changed
// elsewhere since (a flow import, a delete) is noticed by the name, so that a save never
// overwrites another template.
struct TemplateRef {
  size_t index = 0;
  std::string name;
};

// The fields the editor stores.
struct TemplateFields {
  std::string name;
  std::string subject;
  std::string body;
  std::vector<std::string> attachments;
  std::string alignment = "left";
};

class TemplateLibrary {
 public:
  explicit TemplateLibrary(AppState& state) : state_(state) {}

  // Every template's name, in order (a record without a name gives "").
  std::vector<std::string> names() const;
  // The first template named exactly `name`.
  std::optional<TemplateRef> find(const std::string& name) const;
  // A copy of the record `ref` stands for, with its current place; nullopt when it is gone.
  std::optional<std::pair<TemplateRef, Json>> get(const TemplateRef& ref) const;

  struct Stored {
    enum Kind { updated, added, duplicate_name } kind;
    TemplateRef ref;  // where the record now is (updated, added)
  };
  // With `editing` still present: replaces that record by `fields`, keeping the keys the editor
  // does not know; the new name may be another template's too. Otherwise adds a new record at
  // the end, unless a template already has exactly that name.
  Stored store(const std::optional<TemplateRef>& editing, const TemplateFields& fields);
  // Removes the record `ref` stands for; false when it was already gone.
  bool remove(const TemplateRef& ref);

 private:
  AppState& state_;
};

}  // namespace quorvel

#include "mail/imap_body_structure.h"

#include "base/ascii.h"

namespace quorvel {

namespace {

class StructureReader {
 public:
  bool read(const ImapValue& v, ImapBodyPart& part, std::size_t depth) {
    if (!v.is_list() || v.items.empty()) return fail("a body must be a non-empty list");
    if (depth > 64) return fail("bodies nested too deeply");
    return v.items[0].is_list() ? read_multipart(v.items, part, depth) : read_single(v.items, part, depth);
  }

  const std::string& error() const { return error_; }

 private:
  bool fail(std::string what) {
    if (error_.empty()) error_ = std::move(what);
    return false;
  }

  // body-type-mpart = 1*body SP media-subtype [SP body-ext-mpart]
  bool read_multipart(const std::vector<ImapValue>& items, ImapBodyPart& part, std::size_t depth) {
    std::size_t i = 0;
    for (; i < items.size() && items[i].is_list(); ++i) {
      ImapBodyPart child;
      if (!read(items[i], child, depth + 1)) return false;
      part.children.push_back(std::move(child));
    }
    if (i == items.size() || !items[i].is_string()) return fail("multipart body without a subtype");
    part.type = "multipart";
    part.subtype = ascii_lower(items[i++].text);
    // body-ext-mpart = body-fld-param [SP body-fld-dsp ...]
    if (i < items.size()) read_params(items[i++], part.params);
    if (i < items.size()) read_disposition(items[i], part);
    return true;
  }

  // body-type-1part: media type, body-fields, then what the type adds (RFC 3501 §9).
  bool read_single(const std::vector<ImapValue>& items, ImapBodyPart& part, std::size_t depth) {
    if (items.size() < 7) return fail("single-part body has fewer than 7 fields");
    if (!items[0].is_string() || !items[1].is_string()) return fail("media type is not a string");
    part.type = ascii_lower(items[0].text);
    part.subtype = ascii_lower(items[1].text);
    if (!items[2].is_nil() && !read_params(items[2], part.params)) return fail("bad body parameters");
    const auto id = items[3].nstring();
    const auto description = items[4].nstring();
    const auto encoding = items[5].nstring();
    if (!id || !description || !encoding) return fail("body id, description or encoding is not a string");
    part.id = *id;
    part.description = *description;
    part.encoding = ascii_lower(*encoding);
    if (!items[6].is_number()) return fail("body size is not a number");
    part.size = items[6].number;

    std::size_t i = 7;
    if (part.type == "message" && (part.subtype == "rfc822" || part.subtype == "global") &&
        items.size() >= 10 && items[8].is_list()) {
      // body-type-msg: envelope, the enclosed message's body, its line count.
      ImapBodyPart inner;
      if (!read(items[8], inner, depth + 1)) return false;
      part.children.push_back(std::move(inner));
      if (items[9].is_number()) part.lines = items[9].number;
      i = 10;
    } else if (part.type == "text") {
      if (i >= items.size() || !items[i].is_number()) return fail("text body without a line count");
      part.lines = items[i++].number;
    }
    // body-ext-1part = body-fld-md5 [SP body-fld-dsp ...]
    if (i + 1 < items.size()) read_disposition(items[i + 1], part);
    return true;
  }

  // body-fld-param = "(" string SP string *(SP string SP string) ")" / nil
  static bool read_params(const ImapValue& v, ImapParams& out) {
    if (v.is_nil()) return true;
    if (!v.is_list() || v.items.size() % 2 != 0) return false;
    ImapParams params;
    for (std::size_t k = 0; k < v.items.size(); k += 2) {
      if (!v.items[k].is_string() || !v.items[k + 1].is_string()) return false;
      params.emplace_back(ascii_lower(v.items[k].text), v.items[k + 1].text);
    }
    out = std::move(params);
    return true;
  }

  // body-fld-dsp = "(" string SP body-fld-param ")" / nil; anything else is ignored.
  static void read_disposition(const ImapValue& v, ImapBodyPart& part) {
    if (!v.is_list() || v.items.size() != 2 || !v.items[0].is_string()) return;
    ImapParams params;
    if (!read_params(v.items[1], params)) return;
    part.disposition = ascii_lower(v.items[0].text);
    part.disposition_params = std::move(params);
  }

  std::string error_;
};

std::string join(const std::string& prefix, std::size_t index) {
  return prefix.empty() ? std::to_string(index) : prefix + "." + std::to_string(index);
}

// RFC 3501 §6.4.5: a multipart's parts are numbered from 1 under the multipart's own number;
// the body of an enclosed message takes the number of its message/rfc822 part as prefix.
void assign_numbers(ImapBodyPart& part, const std::string& number, const std::string& prefix) {
  part.part_number = number;
  if (part.is_multipart()) {
    for (std::size_t i = 0; i < part.children.size(); ++i) {
      const std::string child = join(prefix, i + 1);
      assign_numbers(part.children[i], child, child);
    }
  } else if (!part.children.empty()) {
    ImapBodyPart& inner = part.children.front();
    if (inner.is_multipart())
      assign_numbers(inner, "", number);
    else
      assign_numbers(inner, number + ".1", number + ".1");
  }
}

std::optional<std::string> find_param(const ImapParams& params, std::string_view name) {
  const std::string key = ascii_lower(name);
  for (const auto& [k, v] : params)
    if (k == key) return v;
  return std::nullopt;
}

void collect(const ImapBodyPart& part, std::vector<ImapPartInfo>& out) {
  if (!part.part_number.empty())
    out.push_back({part.part_number, part.content_type(), part.is_multipart() ? 0 : part.size,
                   part.disposition, part.filename()});
  for (const auto& child : part.children) collect(child, out);
}

}  // namespace

std::optional<std::string> ImapBodyPart::param(std::string_view name) const {
  return find_param(params, name);
}

std::string ImapBodyPart::filename() const {
  if (auto f = find_param(disposition_params, "filename")) return *f;
  if (auto n = find_param(params, "name")) return *n;
  return {};
}

std::vector<ImapPartInfo> ImapBodyPart::parts() const {
  std::vector<ImapPartInfo> out;
  collect(*this, out);
  return out;
}

const ImapBodyPart* ImapBodyPart::find(std::string_view number) const {
  if (!number.empty() && part_number == number) return this;
  for (const auto& child : children)
    if (const auto* found = child.find(number)) return found;
  return nullptr;
}

bool ImapBodyPart::contains_type(std::string_view wanted) const {
  if (content_type() == ascii_lower(wanted)) return true;
  for (const auto& child : children)
    if (child.contains_type(wanted)) return true;
  return false;
}

ImapResult<ImapBodyPart> parse_body_structure(const ImapValue& value) {
  ImapResult<ImapBodyPart> result;
  StructureReader reader;
  if (!reader.read(value, result.value, 0)) {
    result.status = ImapStatus::failure(ImapFailure::protocol, "malformed BODYSTRUCTURE: " + reader.error());
    result.value = {};
    return result;
  }
  if (result.value.is_multipart())
    assign_numbers(result.value, "", "");
  else
    assign_numbers(result.value, "1", "1");
  return result;
}

}  // namespace quorvel

#include "mail/imap_body_structure.h"

#include "base/ascii.h"

namespace quorvel {

namespace {

// Servers send less and more than RFC 3501 §9 asks for: text parts without a line count,
// message/rfc822 parts without envelope and body, NIL or atoms where strings belong, sizes as
// strings, dispositions as a bare string, extension data or none. Only what says which type
// each part has must be there (the inbox scan classifies by it, so a guess could change a
// finding); every other field is read when it fits and left at its default otherwise.
class StructureReader {
 public:
  bool read(const ImapValue& v, ImapBodyPart& part, std::size_t depth) {
    // A part the response parser read over could sit anywhere, even where an enclosed
    // message's body belongs; the part types are then unknown.
    if (depth == 0 && v.has_omitted()) return fail("parts nested deeper than the client reads");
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

  // A string, or an atom where a string belongs; nullopt for NIL, numbers and lists.
  static std::optional<std::string> text_of(const ImapValue& v) {
    if (v.is_string() || v.is_atom()) return v.text;
    return std::nullopt;
  }

  static std::optional<std::uint64_t> number_of(const ImapValue& v) {
    if (v.is_number()) return v.number;
    if (!v.is_string() || v.text.empty() || v.text.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : v.text) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
  }

  // body-type-mpart = 1*body SP media-subtype [SP body-ext-mpart]
  bool read_multipart(const std::vector<ImapValue>& items, ImapBodyPart& part, std::size_t depth) {
    std::size_t i = 0;
    for (; i < items.size() && items[i].is_list(); ++i) {
      ImapBodyPart child;
      if (!read(items[i], child, depth + 1)) return false;
      part.children.push_back(std::move(child));
    }
    part.type = "multipart";
    // A missing subtype is read as "mixed" (RFC 2046 §5.1.3); anything else where it belongs
    // (a NIL standing for a part, say) leaves the parts unknown.
    part.subtype = "mixed";
    if (i < items.size()) {
      const auto subtype = text_of(items[i++]);
      if (!subtype) return fail("multipart body without a subtype");
      if (!subtype->empty()) part.subtype = ascii_lower(*subtype);
    }
    // body-ext-mpart = body-fld-param [SP body-fld-dsp ...]
    if (i < items.size()) read_params(items[i++], part.params);
    if (i < items.size()) read_disposition(items[i], part);
    return true;
  }

  // body-type-1part: media type, body-fields, then what the type adds (RFC 3501 §9).
  bool read_single(const std::vector<ImapValue>& items, ImapBodyPart& part, std::size_t depth) {
    const auto at = [&items](std::size_t k) -> const ImapValue& {
      static const ImapValue nil;
      return k < items.size() ? items[k] : nil;
    };
    const auto type = text_of(at(0));
    const auto subtype = text_of(at(1));
    if (!type && !at(0).is_nil()) return fail("media type is not a string");
    if (!subtype && !at(1).is_nil()) return fail("media subtype is not a string");
    if (type && subtype && !type->empty() && !subtype->empty()) {
      part.type = ascii_lower(*type);
      part.subtype = ascii_lower(*subtype);
    } else {
      // The server could not read the Content-Type: it counts as text/plain (RFC 2045 §5.2).
      part.type = "text";
      part.subtype = "plain";
    }
    read_params(at(2), part.params);
    part.id = text_of(at(3)).value_or("");
    part.description = text_of(at(4)).value_or("");
    part.encoding = ascii_lower(text_of(at(5)).value_or(""));
    part.size = number_of(at(6)).value_or(0);

    std::size_t i = 7;
    // body-type-msg: envelope, the enclosed message's body, its line count. A list after a NIL
    // envelope is the body only when a line count follows; else it is extension data.
    const bool enclosed = at(8).is_list() && (at(7).is_list() || number_of(at(9)));
    if (part.type == "message" && (part.subtype == "rfc822" || part.subtype == "global") && enclosed) {
      ImapBodyPart inner;
      if (!read(at(8), inner, depth + 1)) return false;
      part.children.push_back(std::move(inner));
      part.lines = number_of(at(9));
      i = 10;
    } else if (part.type == "text" && number_of(at(7))) {
      part.lines = number_of(at(7));
      i = 8;
    }
    // body-ext-1part = body-fld-md5 [SP body-fld-dsp ...]
    if (i + 1 < items.size()) read_disposition(items[i + 1], part);
    return true;
  }

  // body-fld-param = "(" string SP string *(SP string SP string) ")" / nil. What does not fit
  // is left out.
  static void read_params(const ImapValue& v, ImapParams& out) {
    if (!v.is_list()) return;
    for (std::size_t k = 0; k + 1 < v.items.size(); k += 2) {
      const auto name = text_of(v.items[k]);
      const auto value = text_of(v.items[k + 1]);
      if (name && value) out.emplace_back(ascii_lower(*name), *value);
    }
  }

  // body-fld-dsp = "(" string SP body-fld-param ")" / nil; also a bare string.
  static void read_disposition(const ImapValue& v, ImapBodyPart& part) {
    const ImapValue* kind = &v;
    if (v.is_list()) {
      if (v.items.empty()) return;
      kind = &v.items[0];
    }
    const auto name = text_of(*kind);
    if (!name) return;
    part.disposition = ascii_lower(*name);
    if (v.is_list() && v.items.size() > 1) read_params(v.items[1], part.disposition_params);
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

#pragma once
// Placeholder substitution: a template's subject or body made personal for one contact.
// Pure and reentrant; any thread.
#include <string>

#include "model/json.h"

namespace quorvel {

// Replaces "{column}" (braces single or doubled on either side, column name matched literally
// and without regard to letter case) by the contact's value, column by column in key order,
// skipping empty values; then "{first_name}"/"{firstname}" and "{last_name}"/"{lastname}"
// from the contact's `name` when that is not empty. Values are inserted literally.
// `contact` is a JSON object; anything else leaves `text` unchanged.
std::string personalize_content(const std::string& text, const Json& contact);

// A contact value as text: strings as they are, null as empty, other values as Python's
// str() writes them ("True", "42", "3.5").
std::string contact_value_text(const Json& value);

}  // namespace quorvel

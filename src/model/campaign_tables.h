#pragma once
// A campaign's two large lists, each record packed: the contacts in order, and the tracking
// entries by normal-form address. Callers read through views and change whole records, so
// nothing outside depends on how a record is held.
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/json.h"
#include "model/packed_json.h"
#include "model/sent_index.h"

namespace quorvel {

// Copies share the rows until one of them changes (copy on write), so a copy taken under
// campaign_lock costs nothing and can be read after the lock is released. The shared rows are
// never changed: a change to a list whose rows another copy still holds copies them first.
class ContactList {
 public:
  ContactList() = default;
  ContactList(std::initializer_list<Json> contacts) : ContactList(std::vector<Json>(contacts)) {}
  explicit ContactList(const std::vector<Json>& contacts) { assign(contacts); }

  size_t size() const { return rows_ ? rows_->size() : 0; }
  bool empty() const { return size() == 0; }
  PackedView operator[](size_t row) const { return (*rows_)[row].view(); }
  Json to_json(size_t row) const { return (*rows_)[row].to_json(); }
  const PackedJson& packed(size_t row) const { return (*rows_)[row]; }

  void reserve(size_t n) { own().reserve(n); }
  void clear() {
    rows_.reset();
    slab_.reset();
  }
  void push_back(const Json& contact) { own().emplace_back(contact); }
  // A row borrowed from a slab needs the slab held (hold()).
  void push_back(PackedJson contact) { own().push_back(std::move(contact)); }
  void hold(std::shared_ptr<const PackedSlab> slab) { slab_ = std::move(slab); }
  // The whole list at once.
  void assign(const std::vector<Json>& contacts);

  class iterator {
   public:
    explicit iterator(const PackedJson* at) : at_(at) {}
    PackedView operator*() const { return at_->view(); }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const iterator& o) const { return at_ == o.at_; }

   private:
    const PackedJson* at_;
  };
  iterator begin() const { return iterator(rows_ ? rows_->data() : nullptr); }
  iterator end() const { return iterator(rows_ ? rows_->data() + rows_->size() : nullptr); }

 private:
  std::vector<PackedJson>& own() {
    if (!rows_) {
      rows_ = std::make_shared<std::vector<PackedJson>>();
    } else if (rows_.use_count() > 1) {
      rows_ = std::make_shared<std::vector<PackedJson>>(*rows_);  // copies own their bytes
      slab_.reset();
    }
    return *rows_;
  }

  std::shared_ptr<std::vector<PackedJson>> rows_;
  std::shared_ptr<const PackedSlab> slab_;  // what rows_ borrow from
};

// The address in normal form of a contact record ("" without one).
std::string contact_address(PackedView contact);

// A new tracking entry: exactly opened, replied, bounced and steps.
Json new_tracking_entry();

class TrackingTable {
  // Looked up by string_view without building a string.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Map = tsl::ordered_map<std::string, PackedJson, Hash, std::equal_to<>>;

 public:
  TrackingTable() = default;
  // A copy owns its entries' bytes, so it does not keep the slab.
  TrackingTable(const TrackingTable& o) : entries_(o.entries_) {}
  TrackingTable& operator=(const TrackingTable& o) {
    if (this != &o) {
      entries_ = o.entries_;
      slab_.reset();
      index_.reset();
    }
    return *this;
  }
  TrackingTable(TrackingTable&&) noexcept = default;
  TrackingTable& operator=(TrackingTable&&) noexcept = default;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool contains(std::string_view email) const { return entries_.find(email) != entries_.end(); }
  // The entry; a missing view when there is none.
  PackedView find(std::string_view email) const {
    const auto it = entries_.find(email);
    return it == entries_.end() ? PackedView() : it->second.view();
  }
  Json get(std::string_view email) const { return find(email).to_json(); }
  // The same, for an address that must have one (std::out_of_range otherwise).
  Json at(std::string_view email) const;

  // Puts an entry in (in place of one the address has, keeping its position).
  void put(const std::string& email, const Json& entry) { put(email, PackedJson(entry)); }
  void put(const std::string& email, PackedJson entry) {
    indexed(entries_.insert_or_assign(email, std::move(entry)).first);
  }
  void put(std::string&& email, PackedJson entry) {
    indexed(entries_.insert_or_assign(std::move(email), std::move(entry)).first);
  }
  // Entries borrowed from a slab need the slab held.
  void hold(std::shared_ptr<const PackedSlab> slab) { slab_ = std::move(slab); }
  // Changes the address's entry, a new one when it has none; returns what `change` returns.
  template <class F>
  decltype(auto) update(const std::string& email, F&& change) {
    PackedJson& slot = slot_for(email);
    Json entry = slot.to_json();
    if constexpr (std::is_void_v<std::invoke_result_t<F&&, Json&>>) {
      std::forward<F>(change)(entry);
      slot = PackedJson(entry);
      indexed(email);
    } else {
      auto result = std::forward<F>(change)(entry);
      slot = PackedJson(entry);
      indexed(email);
      return result;
    }
  }
  // An entry opened for change and packed again when the editor goes: for one-off edits that
  // read naturally as JSON (tests, tools); the engine changes entries through update().
  class Editor {
   public:
    Editor(TrackingTable& table, const std::string& email)
        : table_(table), email_(email), slot_(table.slot_for(email)), json_(slot_.to_json()) {}
    Editor(const Editor&) = delete;
    ~Editor() {
      slot_ = PackedJson(json_);
      table_.indexed(email_);
    }
    Editor& operator=(Json v) {
      json_ = std::move(v);
      return *this;
    }
    Json& operator[](const char* key) { return json_[key]; }
    Json& operator[](const std::string& key) { return json_[key]; }

   private:
    TrackingTable& table_;
    const std::string email_;
    PackedJson& slot_;
    Json json_;
  };
  Editor operator[](const std::string& email) { return Editor(*this, email); }

  // Gives the address a new entry unless it has one.
  void ensure(const std::string& email) { slot_for(email); }
  void reserve(size_t n) { entries_.reserve(n); }

  struct Row {
    const std::string& email;
    PackedView entry;
  };
  Row row(size_t i) const {
    const auto& [email, entry] = *(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    return {email, entry.view()};
  }
  class iterator {
   public:
    using Base = Map::const_iterator;
    explicit iterator(Base at) : at_(at) {}
    Row operator*() const { return {at_->first, at_->second.view()}; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const iterator& o) const { return at_ == o.at_; }

   private:
    Base at_;
  };
  iterator begin() const { return iterator(entries_.begin()); }
  iterator end() const { return iterator(entries_.end()); }

  // The contact and step of one of this campaign's sent messages, checked against the entry as
  // it stands now; nullopt when no step record holds the id.
  struct SentStep {
    std::string email;
    std::string node_id;  // "" when only the entry's latest tracking id matched
  };
  std::optional<SentStep> find_sent_message(std::string_view message_id) const;
  std::optional<SentStep> find_sent_tracking(std::string_view tracking_id) const;

 private:
  PackedJson& slot_for(const std::string& email);
  const SentIndex& index() const;
  void indexed(Map::const_iterator at) {
    if (index_) index_->add(static_cast<uint32_t>(at - entries_.cbegin()), at->second.view());
  }
  void indexed(const std::string& email) {
    if (index_) indexed(entries_.find(email));
  }

  Map entries_;
  std::shared_ptr<const PackedSlab> slab_;  // what entries borrow from
  // Built on first use; every write after that adds to it. Copies start without one.
  mutable std::unique_ptr<SentIndex> index_;
};

}  // namespace quorvel

/*
 * Converts a PropertyList tree to and from a binary property list in keyed-archiver form. Encoder
 * walks the tree depth-first, appends every value to one "$objects" array and links each container
 * to its members by UID index. archivedData wraps that array with the archiver name, the version
 * and a "$top" root reference, then serializes it. unarchivedValue parses and checks that
 * envelope, and Decoder follows UIDs from the root back into a tree, bounded by kMaxDepth and
 * refusing any container reached twice. Writer and reader share the key and class-name constants
 * below, so a change on one side must be matched on the other.
 */
#include "platform/foundation/KeyedArchive.h"

#include <plist/plist.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/PlistSupport.h"

namespace platform::foundation {
namespace {

using plistsupport::kMaxDepth;
using plistsupport::NodePtr;

constexpr const char* kArchiverKey = "$archiver";
constexpr const char* kArchiverName = "NSKeyedArchiver";
constexpr const char* kVersionKey = "$version";
constexpr std::uint64_t kVersion = 100000;
constexpr const char* kTopKey = "$top";
constexpr const char* kRootKey = "root";
constexpr const char* kObjectsKey = "$objects";
constexpr const char* kNull = "$null";
constexpr const char* kClassKey = "$class";
constexpr const char* kClassNameKey = "$classname";
constexpr const char* kClassesKey = "$classes";
constexpr const char* kMembersKey = "NS.objects";
constexpr const char* kKeysKey = "NS.keys";
constexpr const char* kArrayClass = "NSArray";
constexpr const char* kDictionaryClass = "NSDictionary";

// Every encoding failure goes through here, so callers always see one domain and code and differ
// only in the reason, e.g. "The value cannot be archived: it is nested too deeply".
Error invalidValue(std::string why) {
  return Error::withDescription(kKeyedArchiveErrorDomain, kArchiveInvalidValue,
                                "The value cannot be archived: " + std::move(why));
}

// Builds "$objects": index 0 is the null object, then every value in the order met, with one
// class description per container class used.
class Encoder {
 public:
  // Slot 0 holds "$null" before anything else, so the first real value gets index 1; classIndex
  // relies on this by using 0 to mean that no class description exists yet.
  Encoder() : objects_(plist_new_array()) {
    plist_array_append_item(objects_.get(), plist_new_string(kNull));
  }

  // Returns the "$objects" index of `value`. Depth is 1 at the root and grows by one per container
  // level, dictionary keys included, so a string inside a root array is encoded at depth 2.
  std::expected<std::uint64_t, Error> encode(const PropertyList& value, int depth) {
    if (depth > kMaxDepth) return std::unexpected(invalidValue("it is nested too deeply"));
    const PropertyList::Value& v = value.value();
    if (const auto* text = std::get_if<std::string>(&v)) {
      auto checked = checkText(*text);
      if (!checked) return std::unexpected(std::move(checked).error());
      return append(plist_new_string(text->c_str()));
    }
    if (const auto* integer = std::get_if<std::int64_t>(&v)) {
      // A signed value is stored by its bit pattern in an unsigned node; decode casts it back to
      // int64 for every node that isUnsignedAboveSignedRange does not flag.
      return append(plist_new_uint(static_cast<std::uint64_t>(*integer)));
    }
    if (const auto* integer = std::get_if<std::uint64_t>(&v)) {
      // Goes through plistsupport so that a value above the signed range gets the 16-byte form the
      // archiver uses.
      return append(static_cast<plist_t>(plistsupport::newUnsignedIntegerNode(*integer)));
    }
    if (const auto* real = std::get_if<double>(&v)) return append(plist_new_real(*real));
    if (const auto* boolean = std::get_if<bool>(&v))
      return append(plist_new_bool(*boolean ? 1 : 0));
    if (const auto* bytes = std::get_if<PropertyList::Bytes>(&v)) {
      static const char kNothing = 0;  // libplist copies from the pointer even for no bytes
      const char* data = bytes->empty() ? &kNothing : reinterpret_cast<const char*>(bytes->data());
      return append(plist_new_data(data, bytes->size()));
    }
    // A container takes its index before its members, as the archiver numbers objects top-down.
    std::uint64_t index = append(plist_new_dict());
    // Keys and members collect UID references in the same order, so keys[i] pairs with members[i];
    // the placeholder dict at `index` is filled only after all of them are encoded.
    NodePtr members(plist_new_array());
    if (const auto* array = std::get_if<PropertyList::Array>(&v)) {
      for (const PropertyList& item : *array) {
        // An error returns at once; the unfilled placeholder stays in objects_, but archivedData
        // then discards the whole encoder.
        auto member = encode(item, depth + 1);
        if (!member) return member;
        plist_array_append_item(members.get(), plist_new_uid(*member));
      }
      setContainer(index, kArrayClass, nullptr, std::move(members));
      return index;
    }
    NodePtr keys(plist_new_array());
    // Each key becomes its own string object, encoded just before its value. For a root {"a": 1}:
    // the dict is at 1, "a" at 2, 1 at 3, and the NSDictionary description at 4.
    for (const auto& [key, item] : std::get<PropertyList::Dictionary>(v)) {
      auto keyIndex = encode(PropertyList(key), depth + 1);
      if (!keyIndex) return keyIndex;
      auto member = encode(item, depth + 1);
      if (!member) return member;
      plist_array_append_item(keys.get(), plist_new_uid(*keyIndex));
      plist_array_append_item(members.get(), plist_new_uid(*member));
    }
    setContainer(index, kDictionaryClass, std::move(keys), std::move(members));
    return index;
  }

  // Hands over the array; objects_ is empty afterwards, so the encoder must not be used again.
  NodePtr takeObjects() { return std::move(objects_); }

 private:
  static std::expected<void, Error> checkText(const std::string& text) {
    // The plistsupport reason text becomes part of the error description.
    if (auto problem = plistsupport::textProblem(text, plistsupport::TextTarget::kBinary)) {
      return std::unexpected(invalidValue(std::string(*problem)));
    }
    return {};
  }

  // The new item's position is also the UID that every reference to it carries.
  std::uint64_t append(plist_t node) {
    plist_array_append_item(objects_.get(), node);
    return plist_array_get_size(objects_.get()) - 1;
  }

  // Each class description is appended at most once per encoder and its index reused; any name
  // other than NSArray selects the dictionary slot, which fits because setContainer receives only
  // those two names.
  std::uint64_t classIndex(const char* name) {
    std::uint64_t& index = name == std::string_view(kArrayClass) ? arrayClass_ : dictionaryClass_;
    if (index == 0) {
      plist_t description = plist_new_dict();
      plist_dict_set_item(description, kClassNameKey, plist_new_string(name));
      plist_t classes = plist_new_array();
      plist_array_append_item(classes, plist_new_string(name));
      plist_array_append_item(classes, plist_new_string("NSObject"));
      plist_dict_set_item(description, kClassesKey, classes);
      index = append(description);
    }
    return index;
  }

  // Fills the placeholder that encode appended at `index`. Resolving the class may append a
  // description at the end of objects_, which does not move `index`. An array passes no keys and
  // so gets no "NS.keys" entry.
  void setContainer(std::uint64_t index, const char* className, NodePtr keys, NodePtr members) {
    std::uint64_t classRef = classIndex(className);
    plist_t container = plist_array_get_item(objects_.get(), static_cast<std::uint32_t>(index));
    if (keys) plist_dict_set_item(container, kKeysKey, keys.release());
    plist_dict_set_item(container, kMembersKey, members.release());
    plist_dict_set_item(container, kClassKey, plist_new_uid(classRef));
  }

  NodePtr objects_;
  std::uint64_t arrayClass_ = 0;
  std::uint64_t dictionaryClass_ = 0;
};

// Copies the text out and frees libplist's allocation; a missing or non-string node gives nothing,
// which callers treat as a damaged archive.
std::optional<std::string> stringOf(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(node, &value);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  std::free(value);
  return text;
}

// Only a true UID node counts as a reference; a plain integer in its place gives nothing.
std::optional<std::uint64_t> uidOf(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_UID) return std::nullopt;
  std::uint64_t value = 0;
  plist_get_uid_val(node, &value);
  return value;
}

// Rebuilds the tree from "$objects", refusing anything outside the value kinds and classes above.
class Decoder {
 public:
  // `used_` holds one flag per "$objects" entry and is also the bound that every index read from
  // the archive is checked against.
  explicit Decoder(plist_t objects)
      : objects_(objects), used_(plist_array_get_size(objects), false) {}

  // Any malformed entry gives nothing, and that propagates up, so one bad reference voids the
  // whole archive.
  std::optional<PropertyList> decode(std::uint64_t index, int depth) {
    // Index 0 is the null object, which a value tree never holds.
    if (index == 0 || index >= used_.size() || depth > kMaxDepth) return std::nullopt;
    plist_t node = plist_array_get_item(objects_, static_cast<std::uint32_t>(index));
    switch (plist_get_node_type(node)) {
      case PLIST_STRING:
        if (auto text = stringOf(node)) return PropertyList(std::move(*text));
        return std::nullopt;
      // An unsigned node becomes uint64 only when plistsupport flags it as above the signed range;
      // otherwise it reads back as int64, matching how encode writes signed values.
      case PLIST_UINT: {
        std::uint64_t value = 0;
        plist_get_uint_val(node, &value);
        if (plistsupport::isUnsignedAboveSignedRange(node)) return PropertyList(value);
        return PropertyList(static_cast<std::int64_t>(value));
      }
      case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return PropertyList(value);
      }
      case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return PropertyList(value != 0);
      }
      case PLIST_DATA: {
        char* value = nullptr;
        std::uint64_t length = 0;
        plist_get_data_val(node, &value, &length);
        PropertyList::Bytes bytes(value, value + length);
        std::free(value);
        return PropertyList(std::move(bytes));
      }
      case PLIST_DICT:
        // A container may appear once in the tree: sharing would allow cycles and trees that grow
        // exponentially from a small archive.
        if (used_[index]) return std::nullopt;
        // Only dictionaries are marked; strings, numbers and class descriptions may be referred to
        // any number of times.
        used_[index] = true;
        return decodeContainer(node, depth);
      default:
        return std::nullopt;
    }
  }

 private:
  std::optional<PropertyList> decodeContainer(plist_t node, int depth) {
    // The class reference must be a UID inside "$objects" other than slot 0, and its entry a dict
    // whose "$classname" is text.
    auto classRef = uidOf(plist_dict_get_item(node, kClassKey));
    if (!classRef || *classRef == 0 || *classRef >= used_.size()) return std::nullopt;
    plist_t description = plist_array_get_item(objects_, static_cast<std::uint32_t>(*classRef));
    if (plist_get_node_type(description) != PLIST_DICT) return std::nullopt;
    auto className = stringOf(plist_dict_get_item(description, kClassNameKey));
    if (!className) return std::nullopt;

    plist_t members = plist_dict_get_item(node, kMembersKey);
    if (members == nullptr || plist_get_node_type(members) != PLIST_ARRAY) return std::nullopt;
    const std::uint32_t count = plist_array_get_size(members);
    // Both the plain and the mutable class name are accepted; any other class name ends decoding
    // with nothing.
    if (*className == kArrayClass || *className == "NSMutableArray") {
      PropertyList::Array array;
      array.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i) {
        auto item = decodeRef(plist_array_get_item(members, i), depth + 1);
        if (!item) return std::nullopt;
        array.push_back(std::move(*item));
      }
      return PropertyList(std::move(array));
    }
    if (*className == kDictionaryClass || *className == "NSMutableDictionary") {
      plist_t keys = plist_dict_get_item(node, kKeysKey);
      // Keys and members are parallel arrays, so their lengths must match.
      if (keys == nullptr || plist_get_node_type(keys) != PLIST_ARRAY ||
          plist_array_get_size(keys) != count) {
        return std::nullopt;
      }
      PropertyList::Dictionary dictionary;
      for (std::uint32_t i = 0; i < count; ++i) {
        auto key = decodeRef(plist_array_get_item(keys, i), depth + 1);
        // Each key must decode to text; a repeated key keeps the value of its last occurrence.
        if (!key || key->getIf<std::string>() == nullptr) return std::nullopt;
        auto item = decodeRef(plist_array_get_item(members, i), depth + 1);
        if (!item) return std::nullopt;
        dictionary.insert_or_assign(*key->getIf<std::string>(), std::move(*item));
      }
      return PropertyList(std::move(dictionary));
    }
    return std::nullopt;
  }

  std::optional<PropertyList> decodeRef(plist_t ref, int depth) {
    auto index = uidOf(ref);
    if (!index) return std::nullopt;
    return decode(*index, depth);
  }

  plist_t objects_;
  std::vector<bool> used_;
};

}  // namespace

std::expected<std::vector<std::uint8_t>, Error> archivedData(const PropertyList& value) {
  Encoder encoder;
  auto root = encoder.encode(value, 1);
  if (!root) return std::unexpected(std::move(root).error());

  NodePtr archive(plist_new_dict());
  plist_dict_set_item(archive.get(), kArchiverKey, plist_new_string(kArchiverName));
  plist_dict_set_item(archive.get(), kVersionKey, plist_new_uint(kVersion));
  plist_t top = plist_new_dict();
  plist_dict_set_item(top, kRootKey, plist_new_uid(*root));
  plist_dict_set_item(archive.get(), kTopKey, top);
  plist_dict_set_item(archive.get(), kObjectsKey, encoder.takeObjects().release());

  // plist_to_bin allocates the output; a null buffer is reported as an archive error, and any
  // other is copied and then released with plist_to_bin_free.
  char* binary = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(archive.get(), &binary, &length);
  if (binary == nullptr) return std::unexpected(invalidValue("the writer produced nothing"));
  std::vector<std::uint8_t> bytes(binary, binary + length);
  plist_to_bin_free(binary);
  return bytes;
}

// Checks the envelope step by step: a top-level dict, "$archiver" equal to the archiver name,
// "$objects" an array, and "$top" a dict whose "root" is a UID. "$version" is not read.
std::optional<PropertyList> unarchivedValue(std::span<const std::uint8_t> bytes) {
  NodePtr archive = plistsupport::parse(bytes);
  if (!archive || plist_get_node_type(archive.get()) != PLIST_DICT) return std::nullopt;
  if (stringOf(plist_dict_get_item(archive.get(), kArchiverKey)) != kArchiverName) {
    return std::nullopt;
  }
  plist_t objects = plist_dict_get_item(archive.get(), kObjectsKey);
  plist_t top = plist_dict_get_item(archive.get(), kTopKey);
  if (objects == nullptr || plist_get_node_type(objects) != PLIST_ARRAY || top == nullptr ||
      plist_get_node_type(top) != PLIST_DICT) {
    return std::nullopt;
  }
  auto root = uidOf(plist_dict_get_item(top, kRootKey));
  if (!root) return std::nullopt;
  // A fresh Decoder per call keeps the used flags per archive; the root starts at depth 1, as in
  // the encoder.
  return Decoder(objects).decode(*root, 1);
}

}  // namespace platform::foundation

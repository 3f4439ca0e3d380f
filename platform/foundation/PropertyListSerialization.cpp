/*
 * Converts PropertyList trees to and from libplist node trees. Writing builds a whole node tree
 * with toNode, which checks depth and every text and key against XML rules, so a failure is known
 * before libplist serializes anything. Reading lets plistsupport::parse vet and parse the bytes,
 * then fromNode copies the tree back and gives up on the first node of a kind PropertyList does
 * not hold. Both walks count the top value as depth 1.
 */
#include "platform/foundation/PropertyListSerialization.h"

#include <plist/plist.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/PlistSupport.h"

namespace platform::foundation {
namespace {

using plistsupport::kMaxDepth;
using plistsupport::NodePtr;

Error writeInvalid(std::string why) {
  return Error::withDescription(kPropertyListErrorDomain, kPropertyListWriteInvalid,
                                "The property list cannot be written as XML: " + std::move(why));
}

// Returns an owned node for `value` at nesting level `depth`, or the first problem found anywhere
// below it.
std::expected<NodePtr, Error> toNode(const PropertyList& value, int depth) {
  if (depth > kMaxDepth) return std::unexpected(writeInvalid("it is nested too deeply"));
  const PropertyList::Value& v = value.value();
  if (const auto* text = std::get_if<std::string>(&v)) {
    if (auto problem = plistsupport::textProblem(*text, plistsupport::TextTarget::kXml)) {
      return std::unexpected(writeInvalid(std::string(*problem)));
    }
    return NodePtr(plist_new_string(text->c_str()));
  }
  if (const auto* integer = std::get_if<std::int64_t>(&v)) {
    // libplist keeps integers unsigned but writes them back as signed 64-bit values.
    return NodePtr(plist_new_uint(static_cast<std::uint64_t>(*integer)));
  }
  if (const auto* integer = std::get_if<std::uint64_t>(&v)) {
    return NodePtr(plistsupport::newUnsignedIntegerNode(*integer));
  }
  if (const auto* real = std::get_if<double>(&v)) return NodePtr(plist_new_real(*real));
  if (const auto* boolean = std::get_if<bool>(&v)) return NodePtr(plist_new_bool(*boolean ? 1 : 0));
  if (const auto* bytes = std::get_if<PropertyList::Bytes>(&v)) {
    static const char kNothing = 0;  // libplist copies from the pointer even for no bytes
    const char* data = bytes->empty() ? &kNothing : reinterpret_cast<const char*>(bytes->data());
    return NodePtr(plist_new_data(data, bytes->size()));
  }
  if (const auto* array = std::get_if<PropertyList::Array>(&v)) {
    NodePtr node(plist_new_array());
    for (const PropertyList& item : *array) {
      auto child = toNode(item, depth + 1);
      // Returning here frees `node`, and with it every child already appended; each child is
      // released into its parent only once it has been built.
      if (!child) return child;
      plist_array_append_item(node.get(), child->release());
    }
    return node;
  }
  // Every other alternative of Value was handled above, so only Dictionary remains and std::get
  // cannot throw.
  const auto& dictionary = std::get<PropertyList::Dictionary>(v);
  NodePtr node(plist_new_dict());
  for (const auto& [key, item] : dictionary) {
    // Keys get the same XML check as text values; a key holding NUL would otherwise be cut short
    // when passed through c_str().
    if (auto problem = plistsupport::textProblem(key, plistsupport::TextTarget::kXml)) {
      return std::unexpected(writeInvalid("a key: " + std::string(*problem)));
    }
    auto child = toNode(item, depth + 1);
    if (!child) return child;
    plist_dict_set_item(node.get(), key.c_str(), child->release());
  }
  return node;
}

std::optional<PropertyList> fromNode(plist_t node, int depth) {
  if (node == nullptr || depth > kMaxDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return PropertyList(value != 0);
    }
    case PLIST_UINT: {
      std::uint64_t value = 0;
      plist_get_uint_val(node, &value);
      // Negative values and large unsigned ones share the same 64-bit pattern. For example, -1
      // reads as 0xFFFFFFFFFFFFFFFF, is not marked unsigned, and casts back to -1.
      if (plistsupport::isUnsignedAboveSignedRange(node)) return PropertyList(value);
      return PropertyList(static_cast<std::int64_t>(value));
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return PropertyList(value);
    }
    case PLIST_STRING: {
      char* value = nullptr;
      plist_get_string_val(node, &value);
      // A string node without a value counts as damaged input rather than empty text.
      if (value == nullptr) return std::nullopt;
      std::string text(value);
      std::free(value);
      return PropertyList(std::move(text));
    }
    case PLIST_DATA: {
      char* value = nullptr;
      std::uint64_t length = 0;
      plist_get_data_val(node, &value, &length);
      PropertyList::Bytes bytes(value, value + length);
      std::free(value);
      return PropertyList(std::move(bytes));
    }
    case PLIST_ARRAY: {
      PropertyList::Array array;
      const std::uint32_t size = plist_array_get_size(node);
      array.reserve(size);
      for (std::uint32_t i = 0; i < size; ++i) {
        auto item = fromNode(plist_array_get_item(node, i), depth + 1);
        if (!item) return std::nullopt;
        array.push_back(std::move(*item));
      }
      return PropertyList(std::move(array));
    }
    case PLIST_DICT: {
      PropertyList::Dictionary dictionary;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      bool ok = it != nullptr;
      while (ok) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        // A null key marks the end of the dictionary.
        if (key == nullptr) break;
        std::string keyText(key);
        std::free(key);
        auto value = fromNode(item, depth + 1);
        // A failed child stops the loop. The iterator is still freed below before the failure is
        // returned.
        if (!value)
          ok = false;
        else
          dictionary.insert_or_assign(std::move(keyText), std::move(*value));
      }
      std::free(it);
      if (!ok) return std::nullopt;
      return PropertyList(std::move(dictionary));
    }
    default:  // dates, UIDs and anything newer: not a kind this layer carries
      return std::nullopt;
  }
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Error> xmlDataFromPropertyList(const PropertyList& value) {
  // The top value counts as level 1, so at most 512 levels in all are written.
  auto node = toNode(value, 1);
  if (!node) return std::unexpected(std::move(node).error());
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(node->get(), &xml, &length);
  // A writer that returns no buffer is reported as a write failure, never as empty data.
  if (xml == nullptr) return std::unexpected(writeInvalid("the writer produced nothing"));
  std::vector<std::uint8_t> bytes(xml, xml + length);
  plist_to_xml_free(xml);
  return bytes;
}

std::optional<PropertyList> propertyListFromData(std::span<const std::uint8_t> bytes) {
  plistsupport::NodePtr root = plistsupport::parse(bytes);
  // `root` stays owned here and is freed once fromNode has copied everything out of it.
  if (!root) return std::nullopt;
  return fromNode(static_cast<plist_t>(root.get()), 1);
}

}  // namespace platform::foundation

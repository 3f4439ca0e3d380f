/*
 * Converts between sim::AttributeValue, the variant that devices hold, and the typed structures
 * that clusters expose. decode is specialised per target type and fails with a general error when
 * the variant holds another alternative, or, for a 16-bit value, a number too large. encode goes
 * the other way, and only for access-control lists. decodeInto joins the two steps: it turns a
 * typed completion into one that takes the raw device answer, so a reader can receive cluster
 * types directly.
 */
#pragma once

// Conversions between the values devices hold and the framework's cluster types, for this
// stand-in's cluster sources only.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/matter/BaseClusterAccessControl.h"
#include "platform/matter/BaseClusterDescriptor.h"
#include "platform/matter/Errors.h"
#include "platform/matter/sim/Attributes.h"

namespace platform::matter::internal {

// A device value of another kind than the attribute holds is a general error.
inline Error anotherTypeError() {
  return Error::withDescription(kMTRErrorDomain, MTRErrorCode::kGeneralError,
                                "The device answered a value of another type");
}

// Returns the cluster type of a device value, or a general error when the device answered with a
// value of another kind.
template <typename T>
std::expected<T, Error> decode(const sim::AttributeValue& value);

template <>
inline std::expected<std::uint16_t, Error> decode(const sim::AttributeValue& value) {
  // A number above 0xFFFF, such as 70000, is rejected as another type rather than truncated.
  if (const auto* number = std::get_if<std::uint64_t>(&value); number && *number <= 0xFFFF)
    return static_cast<std::uint16_t>(*number);
  return std::unexpected(anotherTypeError());
}

template <>
inline std::expected<std::string, Error> decode(const sim::AttributeValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return std::unexpected(anotherTypeError());
}

template <>
inline std::expected<std::vector<std::uint32_t>, Error> decode(const sim::AttributeValue& value) {
  if (const auto* ids = std::get_if<std::vector<std::uint64_t>>(&value))
    return std::vector<std::uint32_t>(ids->begin(), ids->end());
  return std::unexpected(anotherTypeError());
}

template <>
inline std::expected<std::vector<std::uint16_t>, Error> decode(const sim::AttributeValue& value) {
  if (const auto* ids = std::get_if<std::vector<std::uint64_t>>(&value))
    return std::vector<std::uint16_t>(ids->begin(), ids->end());
  return std::unexpected(anotherTypeError());
}

template <>
inline std::expected<std::vector<DescriptorClusterDeviceTypeStruct>, Error> decode(
    const sim::AttributeValue& value) {
  // Each device-type entry becomes one descriptor structure, built from deviceType and revision in
  // that order, and the list keeps the device's order.
  const auto* entries = std::get_if<std::vector<sim::DeviceTypeEntry>>(&value);
  if (entries == nullptr)
    return std::unexpected(anotherTypeError());
  std::vector<DescriptorClusterDeviceTypeStruct> list;
  for (const auto& entry : *entries) list.push_back({entry.deviceType, entry.revision});
  return list;
}

template <>
inline std::expected<std::vector<AccessControlClusterAccessControlEntryStruct>, Error> decode(
    const sim::AttributeValue& value) {
  const auto* entries = std::get_if<std::vector<sim::AccessControlEntry>>(&value);
  if (entries == nullptr)
    return std::unexpected(anotherTypeError());
  std::vector<AccessControlClusterAccessControlEntryStruct> list;
  for (const auto& entry : *entries) {
    AccessControlClusterAccessControlEntryStruct out;
    out.privilege = entry.privilege;
    out.authMode = entry.authMode;
    out.subjects = entry.subjects;
    // An absent targets list stays absent, while a present but empty list becomes an empty list,
    // so the two cases remain distinguishable.
    if (entry.targets) {
      out.targets.emplace();
      for (const auto& t : *entry.targets)
        out.targets->push_back({t.cluster, t.endpoint, t.deviceType});
    }
    out.fabricIndex = entry.fabricIndex;
    list.push_back(std::move(out));
  }
  return list;
}

// Copies the same fields as the access-control decode above, so decoding the result gives back the
// same field values. The returned vector converts implicitly to the variant's access-control
// alternative.
inline sim::AttributeValue encode(
    const std::vector<AccessControlClusterAccessControlEntryStruct>& entries) {
  std::vector<sim::AccessControlEntry> list;
  for (const auto& entry : entries) {
    sim::AccessControlEntry out;
    out.privilege = entry.privilege;
    out.authMode = entry.authMode;
    out.subjects = entry.subjects;
    if (entry.targets) {
      out.targets.emplace();
      for (const auto& t : *entry.targets)
        out.targets->push_back({t.cluster, t.endpoint, t.deviceType});
    }
    out.fabricIndex = entry.fabricIndex;
    list.push_back(std::move(out));
  }
  return list;
}

// Wraps a typed completion as a completion for a device value.
template <typename T>
std::function<void(std::expected<sim::AttributeValue, Error>)> decodeInto(
    std::function<void(std::expected<T, Error>)> completion) {
  return [completion = std::move(completion)](std::expected<sim::AttributeValue, Error> value) {
    // A transport error, such as a time-out or a device refusal, is passed on unchanged. Only a
    // successful answer is decoded, so the completion sees either that error or a decode error,
    // never both.
    if (!value) {
      completion(std::unexpected(std::move(value).error()));
      return;
    }
    completion(decode<T>(*value));
  };
}

}  // namespace platform::matter::internal

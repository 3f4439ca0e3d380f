#pragma once

#include <cmath>
#include <cstddef>
#include <variant>

#include "platform/foundation/PropertyList.h"

namespace corvana::fuzz {

// Deep equality of two property lists in which a NaN equals a NaN: a real that is not a number
// reads back as one, but PropertyList's own equality never holds for it.
inline bool sameValue(const platform::foundation::PropertyList& a,
                      const platform::foundation::PropertyList& b) {
  using platform::foundation::PropertyList;
  if (a.value().index() != b.value().index()) return false;
  if (const double* real = a.getIf<double>()) {
    const double other = *b.getIf<double>();
    return (std::isnan(*real) && std::isnan(other)) || *real == other;
  }
  if (const PropertyList::Array* array = a.getIf<PropertyList::Array>()) {
    const PropertyList::Array& other = *b.getIf<PropertyList::Array>();
    if (array->size() != other.size()) return false;
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (!sameValue((*array)[i], other[i])) return false;
    }
    return true;
  }
  if (const PropertyList::Dictionary* dictionary = a.getIf<PropertyList::Dictionary>()) {
    const PropertyList::Dictionary& other = *b.getIf<PropertyList::Dictionary>();
    if (dictionary->size() != other.size()) return false;
    for (auto i = dictionary->begin(), j = other.begin(); i != dictionary->end(); ++i, ++j) {
      if (i->first != j->first || !sameValue(i->second, j->second)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace corvana::fuzz

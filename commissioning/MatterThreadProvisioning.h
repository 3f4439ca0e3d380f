#pragma once

#include <string_view>

#include "platform/matter/CommissioningParameters.h"

namespace corvana {

// Puts the hub's Thread network into a commissioning's parameters, and logs what the parameters
// hold just before the commissioning starts, so that an installer's log shows what the device is
// given. The dataset is a secret: it is logged by length only.
//
// Field-less; call it from any thread.
class MatterThreadProvisioning {
 public:
  MatterThreadProvisioning() = delete;

  // Sets `params`' Thread operational dataset to the bytes `hexDataset` stands for. Returns false,
  // with an error line, when the text is not hex or the parameters do not keep the dataset. The
  // dataset's content is not checked here: the device judges it.
  static bool applyDataset(std::string_view hexDataset,
                           platform::matter::CommissioningParameters& params);

  // Logs the Thread parameters of `params` with the source text's byte count.
  static void logPreCommissioningReadback(const platform::matter::CommissioningParameters& params,
                                          std::string_view datasetHex);
};

}  // namespace corvana

// Compile-time checks of the framework's interface: every header stands alone, the interfaces the
// system implements are abstract, and the values are plain copyable values.

#include <gtest/gtest.h>

#include <type_traits>

#include "platform/matter/BaseClusterAccessControl.h"
#include "platform/matter/BaseClusterBasicInformation.h"
#include "platform/matter/BaseClusterDescriptor.h"
#include "platform/matter/BaseClusterNetworkCommissioning.h"
#include "platform/matter/BaseDevice.h"
#include "platform/matter/CommissioningParameters.h"
#include "platform/matter/DeviceController.h"
#include "platform/matter/DeviceControllerDelegate.h"
#include "platform/matter/DeviceControllerFactory.h"
#include "platform/matter/DeviceControllerFactoryParams.h"
#include "platform/matter/DeviceControllerStartupParams.h"
#include "platform/matter/Errors.h"
#include "platform/matter/OperationalCertificateIssuer.h"
#include "platform/matter/Storage.h"
#include "platform/matter/StorageDelegate.h"
#include "platform/matter/StorageValue.h"

namespace platform::matter {
namespace {

// These interfaces are meant to be implemented, as Delegate in the demo-world test does for
// DeviceControllerDelegate; none can be instantiated directly.
static_assert(std::is_abstract_v<Storage>);
static_assert(std::is_abstract_v<StorageDelegate>);
static_assert(std::is_abstract_v<DeviceControllerDelegate>);
static_assert(std::is_abstract_v<OperationalCertificateIssuer>);
// Controllers and the factory are reached through shared_ptr or a reference in the other tests,
// and copying them is ruled out.
static_assert(!std::is_copy_constructible_v<DeviceController>);
static_assert(!std::is_copy_constructible_v<DeviceControllerFactory>);
// Devices, clusters and parameter structs are plain values; the demo test builds a BaseDevice in
// place, and the factory test copies startup params freely.
static_assert(std::is_copy_constructible_v<BaseDevice>);
static_assert(std::is_copy_constructible_v<BaseClusterBasicInformation>);
static_assert(std::is_copy_constructible_v<BaseClusterDescriptor>);
static_assert(std::is_copy_constructible_v<BaseClusterAccessControl>);
static_assert(std::is_copy_constructible_v<BaseClusterNetworkCommissioning>);
static_assert(std::is_copy_constructible_v<DeviceControllerStartupParams>);
static_assert(std::is_copy_constructible_v<DeviceControllerFactoryParams>);
// Pins the raw value of sameFabric at 3, so reordering the enum is caught at compile time.
static_assert(rawValue(StorageSharingType::sameFabric) == 3);

// Dictionary, Array and Data nest inside StorageValue, and equality must compare through every
// level.
TEST(StorageValueTest, NestedValuesCompareByContent) {
  StorageValue a{StorageValue::Dictionary{
      {"nodes", StorageValue{StorageValue::Array{StorageValue{std::uint64_t{7}}}}},
      {"blob", StorageValue{StorageValue::Data{1, 2}}}}};
  StorageValue b = a;
  EXPECT_EQ(a, b);
  // Changing one byte deep inside the copy must make the two differ, which also shows that b did
  // not share its nested data with a.
  std::get<StorageValue::Dictionary>(b.value)["blob"] = StorageValue{StorageValue::Data{1, 3}};
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace platform::matter

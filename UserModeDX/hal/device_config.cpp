// The rows of DEVICE_CONFIG_OPS.
#include "UserModeDX/hal/device_config.h"

namespace {

constexpr DEVICE_CONFIG_OPS kFamilyRow = {
    ConfigOneTimeSetup, ConfigNoOp, ApplyAppCompatFlags, QueryDeviceConfig, CopyConfigSettings, ReadUserSettings,
};

const DEVICE_CONFIG_OPS kDeviceConfigOps[DEVICE_CONFIG_ROWS] = {kFamilyRow, kFamilyRow, {}, {}, {}};

} // namespace

const DEVICE_CONFIG_OPS* DeviceConfigOpsRow(uint32_t family) {
    // Families 2 to 4 get a non-null row whose entries are all null, so callers must test the
    // entry too; 5 and up get null.
    return family < DEVICE_CONFIG_ROWS ? &kDeviceConfigOps[family] : nullptr;
}

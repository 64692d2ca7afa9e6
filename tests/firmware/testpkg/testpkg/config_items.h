// The configuration items and the firmware description of the full test
// package, and what the firmware object reads from them. The inner files'
// names stand in testpkg.h.
#pragma once

#include <cstdint>
#include <string>

#include "core/bytes.h"
#include "testpkg/testpkg.h"

namespace vrdl::testpkg {

inline constexpr unsigned kConfigBlock = 5;
inline const char* kConfigPattern =
    "SPP_UUID,0x05,0,38;;console_uart,5,40,4;KEEP_FACTORY_DATA,5,44,1;KEEP_USER_DATA,5,45,1;"
    "ERASE_ENTIRE_STORAGE,5,46,1;VERSION_CODE,5,48,16";
inline const char* kSppUuid = "00001101-0000-1000-8000-00805F9B34FB";
inline const char* kVersionCode = "1.2.3";
inline constexpr long long kSdkBaudrate = 921600;  // the patch over the default 3000000

// The default file (block 5 whole, 64 bytes, and a block 9 nobody asks for)
// and the patch file (block 5: CONSOLE_UART).
Bytes config_default_file();
Bytes config_new_file();

// The patch file in place of the package's: the console at 921600 and the
// three storage items as given.
void set_storage_items(PackageParts& p, bool keep_factory, bool keep_user, bool erase_entire);

// The firmware description.
inline constexpr long long kDiskSize = 0x200000;
std::string description_text();
// The package's description with nvram_user moved to 0x36000, over the
// second half of nvram_factory_rw (0x35000..0x36fff), and both data
// partitions' files (user.bin, factory.bin, 0x2000 bytes each).
void put_user_over_factory(PackageParts& p);

// Chip identity: ROM_VER, PACKAGE_LIST 'KMV4410:90', CHIP_NAME, and the
// embedded firmware with its chip ids.
inline constexpr long long kRomChipType = 0x4410;
inline constexpr char kRomVersion = 'B';
inline const char* kChipName = "KMV4410";
inline constexpr int kPackageId = 90;
inline constexpr long long kVendorId = 0x123;
inline constexpr long long kProductId = 0x456;
inline constexpr std::uint32_t kEncryptionKey = 0x5A123456;

// The embedded firmware package: a package of its own with the two chip-id
// tables (and filler, so that it is well above 1024 bytes), built once per
// process with vrdl-pack.
const Bytes& embedded_firmware();

}  // namespace vrdl::testpkg

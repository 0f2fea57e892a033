// The key table against the panel's wiring.
#include "ui/keymap.h"

#include "panel/keys.h"
#include "sim/hw/panel_model.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

constexpr int kColumnsMask = KEY_COLUMNS_IDLE;
constexpr int kRowsMask = KEY_ROWS_IDLE;

int code_of(int row_bit, int column_bit)
{
    return (kColumnsMask & ~(1 << column_bit)) + (kRowsMask & ~(1 << row_bit));
}

TEST(KeyTable, EveryPanelKeyMapsToItsOwnEntry)
{
    std::set<int> codes;
    for (const PanelKey& key : kPanelKeys) {
        const int code = code_of(key.row_bit, key.column_bit);
        const KeyEntry* entry = key_lookup(code);
        ASSERT_NE(entry, nullptr) << key.name;
        EXPECT_EQ(std::string(entry->name), key.name);
        EXPECT_TRUE(codes.insert(code).second) << key.name;
        // Digits and dot go to KeyboardNumber, every other key has a handler.
        const std::string name = key.name;
        if (name.size() == 1 || name == "dot")
            EXPECT_EQ(entry->digit, name == "dot" ? '.' : name[0]) << name;
        else
            EXPECT_NE(entry->handler, nullptr) << name;
    }
    EXPECT_EQ(codes.size(), static_cast<size_t>(KEY_COUNT));
}

TEST(KeyTable, CodesOfNoSingleKeyCallNothing)
{
    const int two_in_one_row = (kColumnsMask & ~0x6) + (kRowsMask & ~(1 << 14));
    const int two_in_one_column = (kColumnsMask & ~0x2) + (kRowsMask & ~((1 << 14) | (1 << 15)));
    const int column_without_keys = code_of(14, 3);
    const int failed_row_read = (kColumnsMask & ~0x2) + -1;
    for (int code : {two_in_one_row, two_in_one_column, column_without_keys, failed_row_read,
                     kColumnsMask + kRowsMask, -2}) {
        EXPECT_EQ(key_lookup(code), nullptr) << std::hex << code;
        EXPECT_FALSE(key_dispatch(code)) << std::hex << code;
    }
}

}  // namespace

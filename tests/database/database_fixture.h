/*
 * Runs a GSDatabase against files held in memory. PutMini files a sample's banks under the paths
 * the service will ask for, LoadFile hands them back and notes each request, and DatabaseTest
 * joins the two. SetUp has to come before a load, since it sets the key variable and the host.
 */
#pragma once
// A database host over in-memory files, and a fixture that owns one database service.

#include "database/gs_database.h"
#include "support/db_writer.h"
#include "support/xtea_cipher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

// A field of type T at a byte offset of a database row.
template <class T>
T Field(const uint8_t* row, size_t offset)
{
    T v;
    // Copies the bytes because a packed row may hold T at an address not aligned for it.
    std::memcpy(&v, row + offset, sizeof(T));
    return v;
}

class FakeDatabaseHost : public DatabaseHost {
public:
    std::map<std::string, std::vector<uint8_t>> files;
    std::set<std::string> existing;
    std::vector<std::string> loads;
    std::string language = "us";
    std::vector<uint32_t> garage;
    bool debugHud = false;
    int enumerations = 0;

    std::string ResourceRoot() override { return "EURO/BNK/"; }
    bool LoadFile(const std::string& path, std::vector<uint8_t>& out) override
    {
        // Noted before the lookup, so loads also lists paths that were not found.
        loads.push_back(path);
        auto it = files.find(path);
        if (it == files.end())
            return false;
        out = it->second;
        return true;
    }
    bool Exists(const std::string& path) override { return existing.count(path) != 0; }
    void EnumerateContext() override { ++enumerations; }
    std::string LanguageCode() override { return language; }
    void SetLanguageCode(const std::string& code) override { language = code; }
    std::vector<uint32_t> GarageCarIds() override { return garage; }
    bool DebugHudSwitch() override { return debugHud; }

    void PutMini(const testsupport::MiniDatabase& db)
    {
        // The prefix must match ResourceRoot, or LoadFile finds nothing.
        files["EURO/BNK/DataBase/DB.bnk"] = db.tableBank;
        for (const auto& [code, bank] : db.stringBanks)
            files["EURO/BNK/DataBase/DB_" + code + ".bnk"] = bank;
    }
};

class DatabaseTest : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("RUVANE_DATA_BANK_KEY", testsupport::kTestDataBankKeyHex, 1);
        db.SetHost(&host);
    }
    void TearDown() override { unsetenv("RUVANE_DATA_BANK_KEY"); }

    void LoadMini(const char* code = "us")
    {
        host.PutMini(testsupport::BuildMiniDatabase(testsupport::kTestDataBankKey));
        host.language = code;
        ASSERT_TRUE(db.LoadDatabases(code, false));
    }

    // Declared before db, so db is destroyed first and its host pointer stays good to the end.
    FakeDatabaseHost host;
    GSDatabase db;
};

// Small ZIP images written byte by byte, so each test states the records it needs.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ziptest {

struct Entry {
    std::string name;
    uint32_t size = 0;
    uint32_t packed = 0;
    uint32_t dateTime = 0;
    uint32_t headerOffset = 0;
    uint16_t method = 0;
    uint8_t host = 0;  // high byte of "version made by"
    uint8_t attributes = 0;
    std::string extra = {};
    std::string comment = {};
};

inline void Put16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

inline std::string Central(const Entry& e) {
    std::string s("PK\1\2", 4);
    s.push_back(20);
    s.push_back(static_cast<char>(e.host));
    Put16(s, 20);
    Put16(s, 0);
    Put16(s, e.method);
    Put32(s, e.dateTime);
    Put32(s, 0);  // CRC, not read
    Put32(s, e.packed);
    Put32(s, e.size);
    Put16(s, static_cast<uint32_t>(e.name.size()));
    Put16(s, static_cast<uint32_t>(e.extra.size()));
    Put16(s, static_cast<uint32_t>(e.comment.size()));
    Put16(s, 0);
    Put16(s, 0);
    Put32(s, e.attributes);
    Put32(s, e.headerOffset);
    return s + e.name + e.extra + e.comment;
}

inline std::string EndRecord(uint32_t dirOffset, uint32_t dirSize, uint32_t count,
                             const std::string& comment = {}) {
    std::string s("PK\5\6", 4);
    Put32(s, 0);
    Put16(s, count);
    Put16(s, count);
    Put32(s, dirSize);
    Put32(s, dirOffset);
    Put16(s, static_cast<uint32_t>(comment.size()));
    return s + comment;
}

// A 30-byte local header stand-in, the central directory, the end record.
inline std::string Archive(const std::vector<Entry>& entries, const std::string& comment = {}) {
    std::string out("PK\3\4", 4);
    out.append(26, '\0');
    std::string dir;
    for (const Entry& e : entries) dir += Central(e);
    const auto offset = static_cast<uint32_t>(out.size());
    out += dir;
    return out + EndRecord(offset, static_cast<uint32_t>(dir.size()),
                           static_cast<uint32_t>(entries.size()), comment);
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace ziptest

#include <gtest/gtest.h>
#include <unistd.h>

namespace ziptest {

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("kavelin_" + std::to_string(::getpid()) + "_" + info->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Write(const std::string& name, const std::string& bytes) {
        const auto path = dir_ / name;
        WriteFile(path, bytes);
        return path.string();
    }
    static std::string Corpus(const std::string& rel) {
        return std::string(VORPEX_FIXTURES) + "/corpus/" + rel;
    }
    std::filesystem::path dir_;
};

}  // namespace ziptest

// A TUnZIP wired to a log of its events, over a fresh folder per test.
#pragma once
#include <gtest/gtest.h>

#include "library/base/runstate.h"
#include "library/zip/unzip.h"
#include "tests/zip_unzip/zip_test_support.h"

namespace ziptest {

struct RunLog {
    std::vector<int> errors;
    std::vector<std::string> errorNames;
    std::vector<std::pair<std::string, bool>> ends;
    std::vector<std::string> begins;
    int activate = 0, deactivate = 0, passwordAsks = 0, fileExists = 0;
};

inline std::vector<std::string>& Boxes() {
    static std::vector<std::string> boxes;
    return boxes;
}
inline void RecordBox(vorpex::MsgKind, const std::string&, const std::string& text) { Boxes().push_back(text); }

class UnzipTest : public ::testing::Test {
protected:
    void SetUp() override {
        Boxes().clear();
        vorpex::SetMessageBoxHandler(RecordBox);
        out_ = tmp_.path() / "target" / "out";
        fs::create_directories(out_);
        vorpex::RunCtx().SfxZipOffset = 0;
    }
    void TearDown() override {
        vorpex::SetMessageBoxHandler(nullptr);
        vorpex::RunCtx().SfxZipOffset = 0;
    }

    fs::path Save(const Bytes& b, const std::string& name = "a.zip") {
        fs::path p = tmp_.path() / name;
        WriteFile(p, b);
        return p;
    }

    // Type as detection would leave it; the run itself finds the end record.
    void Prepare(vorpex::TUnZIP& z, const fs::path& archive, vorpex::TArcType type = vorpex::atZIP) {
        z.SetArchiveFile(archive.string());
        z.SetDetectedType(type);
        z.SetExtractDir(out_.string());
        z.OnError = [this](vorpex::TObject*, const std::string& fn, const std::string&, int code) {
            log_.errors.push_back(code);
            log_.errorNames.push_back(fn);
        };
        z.OnEnd = [this](vorpex::TObject*, const std::string& fn, bool pass) { log_.ends.emplace_back(fn, pass); };
        z.OnBegin = [this](vorpex::TObject*, const std::string& fn, int, bool&) { log_.begins.push_back(fn); };
        z.OnActivate = [this](vorpex::TObject*) { log_.activate++; };
        z.OnDeactivate = [this](vorpex::TObject*) { log_.deactivate++; };
    }

    std::map<std::string, std::string> Extracted() const { return TreeHashes(out_); }

    TempDir tmp_;
    fs::path out_;
    RunLog log_;
};

}  // namespace ziptest

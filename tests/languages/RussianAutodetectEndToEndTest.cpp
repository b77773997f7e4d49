// One dictionary source saved in each of the five Russian code pages, indexed by the real
// Kestrun (with the real task processor and plug-ins) with the Russian language file and
// "SymbolMap" "autodetect": every code page gives the same text index and StarDict files.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "TestText.h"

using namespace languagetest;
namespace fs = std::filesystem;

namespace {

const char* const kScript = R"(<script>
  <task name="russian">
    <source>
      <param name="SourceFile" value="source.txt"/>
      <param name="RecordType" value="RECORD_PARAGRAPH_NON_INDENT"/>
      <param name="LanguageFile" value="@LANGUAGE@"/>
      <param name="SymbolMap" value="autodetect"/>
    </source>
    <keys extractor="exKeyFirstLine">
      <param name="CaseSensitive" value="1"/>
      <param name="MinWordLength" value="1"/>
    </keys>
    <index format="text" file="out/russian.index.txt" name="Russian sample" encoding="WINDOWS-1251"/>
    <index format="stardict" file="out/russian" name="Russian sample" encoding="WINDOWS-1251"/>
  </task>
</script>
)";

// Runs Kestrun on the script in `dir` (its working directory there, output to kestrun.out);
// returns the exit status, or -1 when it did not exit normally.
int runKestrun(const fs::path& dir) {
    const std::string program = std::string(VORN_BUILD_DIR) + "/bin/Kestrun";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        FILE* out = freopen("kestrun.out", "w", stdout);
        if (!out) _exit(126);
        dup2(fileno(stdout), 2);
        execl(program.c_str(), program.c_str(), "-f", "script.xml", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(RussianAutodetect, EveryCodePageGivesIdenticalIndexes) {
    char tmpl[] = "/tmp/russian_e2e.XXXXXX";
    const fs::path root = mkdtemp(tmpl);
    std::string script = kScript;
    script.replace(script.find("@LANGUAGE@"), 10, languageFile());
    const std::string dictionary = fixture("dictionary.txt");
    const char* outputs[] = {"out/russian.index.txt", "out/russian.idx", "out/russian.dict"};

    std::map<std::string, std::string> reference;
    for (const char* page : kCodePages) {
        SCOPED_TRACE(page);
        const fs::path dir = root / page;
        fs::create_directories(dir);
        writeFile((dir / "source.txt").string(), fromUtf8(dictionary, page));
        writeFile((dir / "script.xml").string(), script);
        ASSERT_EQ(runKestrun(dir), 0) << readFile((dir / "kestrun.out").string());
        // The summary line says which code page was detected, after the other additions.
        const std::string output = readFile((dir / "kestrun.out").string());
        const std::string named = ", code page " + std::string(page) + " (detected)\n";
        EXPECT_NE(output.find("Task 'russian': "), std::string::npos) << output;
        EXPECT_NE(output.find(named), std::string::npos) << output;
        for (const char* name : outputs) {
            ASSERT_TRUE(fs::exists(dir / name)) << name << "\n" << readFile((dir / "kestrun.out").string());
            std::string bytes = readFile((dir / name).string());
            if (reference.count(name) == 0) reference[name] = bytes;
            else EXPECT_EQ(bytes, reference[name]) << name << " differs from the Windows-1251 source's";
        }
    }
    // The indexes hold the real headwords, so the sources were read in their own code pages.
    const std::string& text = reference["out/russian.index.txt"];
    EXPECT_NE(text.find("АБАЖУР\t1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ЁЛКА\t6\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ЯБЛОКО\t16\n"), std::string::npos) << text;
    EXPECT_NE(reference["out/russian.dict"].find("растёт по всей России"), std::string::npos);
    fs::remove_all(root);
}

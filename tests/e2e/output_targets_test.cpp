// Where sndlift-cat -o writes when OUTPUT is a symbolic link: a FIFO, a
// device or a descriptor the links lead to is written into directly (the
// links and what they name stay as they were); a regular file they lead to
// is replaced whole once the output is complete, and the links stay; a link
// that leads nowhere is an error and stays as it was.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cat_support.h"
#include "test_support.h"

namespace {

using cat::catCmd;

struct Kind {
    bool link = false;
    bool fifo = false;
    bool regular = false;
};

Kind kindOf(const std::string& path) {
    struct stat st;
    Kind k;
    if (lstat(path.c_str(), &st) == 0) k.link = S_ISLNK(st.st_mode);
    if (stat(path.c_str(), &st) == 0) {
        k.fifo = S_ISFIFO(st.st_mode);
        k.regular = S_ISREG(st.st_mode);
    }
    return k;
}

TEST(OutputTargets, LinksLeadTheOutputWhereTheyPoint) {
    POSIX_HOST_ONLY("symbolic links, FIFOs and /dev/fd");
    ts::TempDir dir;
    ts::writeFile(dir / "x.sph", ts::readFile(ts::samplesDir() + "/speech16_01.sph"));
    auto r = cat::sh(catCmd() + " x.sph > ref.wav && " + catCmd() + " -f raw x.sph > ref.raw", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string wav = ts::readFile(dir / "ref.wav");
    const std::string raw = ts::readFile(dir / "ref.raw");
    ASSERT_GT(raw.size(), 1000u);

    struct Case {
        std::string what;
        std::string setup;    // shell lines run first
        std::string command;  // the shell line around sndlift-cat (CAT)
        std::string got;      // the file that holds what was written
        std::string want;     // its content
        std::vector<std::string> links;  // names that are links afterwards
    };
    // A reader of a FIFO that nothing writes into gives up after a while.
    const Case cases[] = {
        {"the issue's FIFO through a link", "mkfifo ff && ln -s ff lf", "timeout 20 cat ff > got & CAT -o lf x.sph; wait", "got",
         wav, {"lf"}},
        {"a FIFO through two links", "mkfifo ff && ln -s ff l1 && ln -s l1 l2",
         "timeout 20 cat ff > got & CAT -f raw -o l2 x.sph; wait", "got", raw, {"l1", "l2"}},
        {"/dev/stdout into a pipe", "", "CAT -o /dev/stdout x.sph | cat > got", "got", wav, {}},
        {"/dev/fd/1 into a pipe", "", "CAT -f raw -o /dev/fd/1 x.sph | cat > got", "got", raw, {}},
        {"/dev/stdout appended to a file", "echo earlier > got", "CAT -f raw -o /dev/stdout x.sph >> got", "got",
         "earlier\n" + raw, {}},
        {"a device through a link", "ln -s /dev/null ln && echo kept > got", "CAT -o ln x.sph", "got", "kept\n",
         {"ln"}},
        {"a regular file through a link", "echo earlier > target.wav && ln -s target.wav lt", "CAT -o lt x.sph",
         "target.wav", wav, {"lt"}},
        {"a regular file through links in other directories",
         "mkdir -p a b && echo earlier > b/t.raw && ln -s ../b/t.raw a/l && ln -s a/l top",
         "CAT -f raw -o top x.sph", "b/t.raw", raw, {"top", "a/l"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ts::TempDir run;
        for (const std::string f : {"x.sph"}) ts::writeFile(run / f, ts::readFile(dir / f));
        if (!c.setup.empty()) {
            r = cat::sh(c.setup, run.path());
            ASSERT_EQ(r.status, 0) << r.err;
        }
        std::string line = c.command;
        line.replace(line.find("CAT"), 3, catCmd());
        r = cat::sh(line + "; echo $?", run.path());
        EXPECT_EQ(r.out, "0\n");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(ts::readFile(run / c.got) == c.want) << "wrong bytes in " << c.got;
        for (const auto& l : c.links) EXPECT_TRUE(kindOf(run / l).link) << l << " is no longer a link";
        if (c.setup.find("mkfifo") != std::string::npos) {
            EXPECT_TRUE(kindOf(run / "ff").fifo);
        }
        // Nothing else appeared: no temporary file, no replacement of a link.
        for (const auto& name : ts::listTree(run.path()))
            EXPECT_EQ(name.find(".sndlift-"), std::string::npos) << name;
    }
}

TEST(OutputTargets, DanglingLinkIsAnError) {
    POSIX_HOST_ONLY("symbolic links");
    ts::TempDir dir;
    ts::writeFile(dir / "x.sph", ts::readFile(ts::samplesDir() + "/speech16_01.sph"));
    const auto r = cat::sh("ln -s nowhere.wav dang && " + catCmd() + " -o dang x.sph", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sndlift-cat: cannot create dang: No such file or directory\n");
    EXPECT_TRUE(kindOf(dir / "dang").link);
    EXPECT_EQ(ts::listTree(dir.path()), (std::vector<std::string>{"dang", "x.sph"}));
}

}  // namespace

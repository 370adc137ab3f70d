// What Sleuth Kit's icat (or istat) prints for each of many files of one
// image, from one process: the image and its file system are opened once,
// and each file is read by the library's own icat (istat) routine, so the
// output is the one the command would print. Checks that read hundreds of
// files of an image spent most of their time starting a tool once per file.
//
//   sleuthkit_cat [-I [-r]] [-o SECTORS] [-b SECTOR_SIZE] [-f FSTYPE]
//                 [-P POOLTYPE -B BLOCK] IMAGE OUTDIR INODE...
//
// OUTDIR/<n> receives what icat IMAGE <n-th INODE> prints (INODE as icat
// takes it, "64" or "4-128-1"), even when the read stops part way, as icat's
// output does; with -I what istat IMAGE <n-th INODE> prints instead (-r:
// istat -r, the run lists). -o, -b, -f, -P and -B are the tools' own (the
// file system's or pool's offset in sectors, the sector size, the file
// system's type, the pool's type and the block of the pool volume's
// superblock). A single INODE "-" reads the inodes from the standard input
// instead, separated by white space (a list longer than a command line
// takes). Exit 1 when the image or its file system cannot be opened, 2 on a
// bad argument, 3 when the routine failed on a file (each such file is named
// on the standard error; all others are read).
#include <fcntl.h>
#include <tsk/libtsk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

enum class Cat { kRead, kFailed, kBadArgument };

// Runs istat's routine for `inode` into `path`.
Cat StatInto(TSK_FS_INFO* fs, const char* inode, const std::string& path,
             TSK_FS_ISTAT_FLAG_ENUM flags) {
    TSK_INUM_T inum = 0;
    if (tsk_fs_parse_inum(inode, &inum, nullptr, nullptr, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "not an inode: %s\n", inode);
        return Cat::kBadArgument;
    }
    FILE* out = std::fopen(path.c_str(), "we");
    if (out == nullptr) {
        std::perror(path.c_str());
        return Cat::kBadArgument;
    }
    bool failed = inum < fs->first_inum || inum > fs->last_inum;
    if (failed)
        std::fprintf(stderr, "inode %s: outside the file system\n", inode);
    else if (fs->istat(fs, flags, out, inum, 0, 0) != 0) {
        std::fprintf(stderr, "inode %s: ", inode);
        tsk_error_print(stderr);
        tsk_error_reset();
        failed = true;
    }
    std::fclose(out);
    return failed ? Cat::kFailed : Cat::kRead;
}

// Runs icat's routine for `inode` with the standard output sent to `path`.
Cat CatInto(TSK_FS_INFO* fs, const char* inode, const std::string& path) {
    TSK_INUM_T inum = 0;
    TSK_FS_ATTR_TYPE_ENUM type = TSK_FS_ATTR_TYPE_DEFAULT;
    uint8_t typeUsed = 0;
    uint16_t id = 0;
    uint8_t idUsed = 0;
    if (tsk_fs_parse_inum(inode, &inum, &type, &typeUsed, &id, &idUsed) != 0) {
        std::fprintf(stderr, "not an inode: %s\n", inode);
        return Cat::kBadArgument;
    }
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        std::perror(path.c_str());
        return Cat::kBadArgument;
    }
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(out, STDOUT_FILENO);
    close(out);
    // The command refuses an address outside the file system before it reads.
    bool failed = inum < fs->first_inum || inum > fs->last_inum;
    if (failed)
        std::fprintf(stderr, "inode %s: outside the file system\n", inode);
    else if (tsk_fs_icat(fs, inum, type, typeUsed, id, idUsed, TSK_FS_FILE_WALK_FLAG_NONE) != 0) {
        std::fprintf(stderr, "inode %s: ", inode);
        tsk_error_print(stderr);
        tsk_error_reset();
        failed = true;
    }
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return failed ? Cat::kFailed : Cat::kRead;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: sleuthkit_cat [-I [-r]] [-o SECTORS] [-b SECTOR_SIZE] [-f FSTYPE] [-P "
                 "POOLTYPE -B BLOCK] "
                 "IMAGE OUTDIR INODE...\n");
    return 2;
}

bool Number(const char* text, unsigned long long* value) {
    char* end = nullptr;
    errno = 0;
    *value = std::strtoull(text, &end, 0);
    return errno == 0 && end != text && *end == '\0';
}

}  // namespace

// Sleuth Kit and the image-format libraries it probes keep some of what
// they allocate until exit; those are not ours to report. (The sanitizer
// build calls this at exit; elsewhere nothing does.)
extern "C" int __lsan_is_turned_off() {
    return 1;
}

int main(int argc, char** argv) {
    unsigned long long offset = 0;
    unsigned long long sectorSize = 0;
    TSK_FS_TYPE_ENUM fsType = TSK_FS_TYPE_DETECT;
    TSK_POOL_TYPE_ENUM poolType = TSK_POOL_TYPE_DETECT;
    unsigned long long poolBlock = 0;
    bool stat = false;
    TSK_FS_ISTAT_FLAG_ENUM statFlags = TSK_FS_ISTAT_NONE;
    int opt = 0;
    while ((opt = getopt(argc, argv, "Iro:b:f:P:B:")) != -1) {
        if (opt == 'I') {
            stat = true;
            continue;
        }
        if (opt == 'r') {
            statFlags = TSK_FS_ISTAT_RUNLIST;
            continue;
        }
        if (opt == 'o' && Number(optarg, &offset))
            continue;
        if (opt == 'b' && Number(optarg, &sectorSize) && sectorSize > 0 && sectorSize < 65536)
            continue;
        if (opt == 'f' && (fsType = tsk_fs_type_toid(optarg)) != TSK_FS_TYPE_UNSUPP)
            continue;
        if (opt == 'P' && (poolType = tsk_pool_type_toid(optarg)) != TSK_POOL_TYPE_UNSUPP)
            continue;
        if (opt == 'B' && Number(optarg, &poolBlock))
            continue;
        return Usage();
    }
    if (argc - optind < 2)
        return Usage();
    const char* image = argv[optind];
    const std::string outdir = argv[optind + 1];
    std::vector<std::string> inodes(argv + optind + 2, argv + argc);
    if (inodes.size() == 1 && inodes[0] == "-") {
        inodes.clear();
        for (std::string word; std::cin >> word;)
            inodes.push_back(word);
    }
    TSK_IMG_INFO* img =
        tsk_img_open_sing(image, TSK_IMG_TYPE_DETECT, static_cast<unsigned int>(sectorSize));
    if (img == nullptr) {
        tsk_error_print(stderr);
        return 1;
    }
    if (offset >= static_cast<unsigned long long>(img->size) / img->sector_size) {
        std::fprintf(stderr, "offset %llu is beyond the image\n", offset);
        tsk_img_close(img);
        return 1;
    }
    // As icat does: a pool's volume is an image of its own, the file
    // system found in it at the same offset.
    const TSK_POOL_INFO* pool = nullptr;
    TSK_IMG_INFO* volume = img;
    if (poolBlock != 0) {
        pool = tsk_pool_open_img_sing(img, static_cast<TSK_OFF_T>(offset * img->sector_size),
                                      poolType);
        volume = pool == nullptr ? nullptr : pool->get_img_info(pool, poolBlock);
        if (volume == nullptr) {
            tsk_error_print(stderr);
            if (pool != nullptr)
                tsk_pool_close(pool);
            tsk_img_close(img);
            return 1;
        }
    }
    TSK_FS_INFO* fs =
        tsk_fs_open_img(volume, static_cast<TSK_OFF_T>(offset * volume->sector_size), fsType);
    if (fs == nullptr) {
        tsk_error_print(stderr);
        if (pool != nullptr) {
            tsk_img_close(volume);
            tsk_pool_close(pool);
        }
        tsk_img_close(img);
        return 1;
    }
    int status = 0;
    for (size_t i = 0; i < inodes.size(); ++i) {
        const std::string path = outdir + "/" + std::to_string(i);
        const Cat result = stat ? StatInto(fs, inodes[i].c_str(), path, statFlags)
                                : CatInto(fs, inodes[i].c_str(), path);
        if (result == Cat::kBadArgument)
            status = 2;
        else if (result == Cat::kFailed && status == 0)
            status = 3;
    }
    tsk_fs_close(fs);
    if (pool != nullptr) {
        tsk_img_close(volume);
        tsk_pool_close(pool);
    }
    tsk_img_close(img);
    return status;
}

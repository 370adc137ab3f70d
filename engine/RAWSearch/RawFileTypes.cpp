/*
 * Maps each RAW_FILE_TYPE value to a short extension name kept in a fixed two-dimensional table;
 * only the first slots are named, and the rest are zero-filled by aggregate initialisation.
 */
#include "RawFileTypes.h"

// Named slots first; every other slot stays empty.
const char g_s_strFileExtName[kRawFileTypeSlots][kRawFileTypeNameBytes] = {
    "Raw",   "3DS",    "3GP",     "ADP",    "ANI",  "AI",       "ASF",    "WMA",  "WMV",  "AU",
    "AVI",   "BMP",    "CAB",     "CDR",    "CHM",  "CLK",      "CMX",    "CPT",  "CRW",  "CSL",
    "CUR",   "DBX",    "DLL",     "DOC",    "DWG",  "DXF",      "EMF",    "EPS",  "EXE",  "FH11",
    "GIF",   "GZ",     "HLP",     "HTM",    "ICO",  "JPG",      "LZH",    "MAX",  "MID",  "MDB",
    "MNY",   "MOF",    "MOV",     "MP3",    "MP4",  "M4A",      "M4V",    "MPP",  "OLE",  "ONE",
    "PDF",   "PNG",    "PPT",     "PUB",    "PSD",  "PSP",      "PST",    "QPW",  "RAR",  "RIFF",
    "RTF",   "SHW",    "SWF",     "TAR",    "TIF",  "TTF",      "VSD",    "WAV",  "WPD",  "WPG",
    "WMF",   "XLS",    "ZIP",     "DOCX",   "XLSX", "PPTX",     "ACCDB",  "NEF",  "NRW",  "AAC",
    "AIFF",  "APE",    "OGG",     "CR2",    "SR2",  "ARW",      "RAW",    "RW2",  "DNG",  "RAF",
    "FLV",   "SVG",    "SIT",     "SITX",   "RM",   "RMVB",     "MKV",    "DCR",  "KDC",  "3FR",
    "ERF",   "MEF",    "MRW",     "MDC",    "PEF",  "PTX",      "SRW",    "ORF",  "X3F",  "MPG",
    "PAGES", "KEY",    "NUMBERS", "DMG",    "EPUB", "FCPEVENT", "EMLX",   "ITL",  "IPA",  "pkg",
    "OLM",   "ABCDDB", "icns",    "ODT",    "ODS",  "ODP",      "MBOX",   "INDD", "MUSE", "M2TS",
    "GPX",   "PLIST",  "IBA",     "MOBI",   "SIB",  "JKS",      "PSAFE3", "NGRR", "TREC", "ENEX",
    "IPT",   "AAF",    "MXF",     "SKETCH", "AEP",  "TAX",      "MLV",
};

// Indexes the table directly by the enum value: type 0 gives "Raw", and type 11 gives "BMP" (the
// second entry of the second row).
const char* RawFileTypeName(RAW_FILE_TYPE type) {
    // Negative or too-large types return nullptr, which ManagerFor treats as a type with no
    // manager.
    if (type < 0 || type >= kRawFileTypeSlots)
        return nullptr;
    // An in-range slot past the named ones yields an empty string, not nullptr.
    return g_s_strFileExtName[type];
}

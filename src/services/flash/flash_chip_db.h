// The chip database: an attribute file ("flash\flash_chips_h7f.odb") read
// from up to three directories into one tree on the first lookup of the
// process, and never reloaded. Its "h7f_chips" block holds one entry per
// part number ("midr", "flash_rev", "shadow_base", optional "cpu_name" and
// "geometry"); a geometry block holds the bank's regions of equal blocks in
// address order ("count", "size", optional "address", "valid",
// "page_bytes"), which become the host's erase-block regions (set_ebr).
#pragma once

#include <cstdint>

class AttributeFile;
class AttributeNode;

// The process-wide database; NULL until the first lookup.
extern AttributeFile *flash_chip_db;

// Creates flash_chip_db and reads every readable copy of the file, in the
// order userdir, sitedir, sitedefaultdir; later copies merge into and
// override earlier ones.
void flash_load_chip_db(const char *file, const char *userdir, const char *sitedir, const char *sitedefaultdir);

// Sends the entry's geometry to the host as erase-block regions of bank bi;
// sets *geometry_selected when a region was sent, clears it when the
// geometry could not be used. Runs with the current server set.
void flash_apply_geometry(AttributeNode *entry, uint64_t bi, bool *geometry_selected, int32_t default_page_bytes);

// A "size" text: a number in automatic base, times 1024 when the text
// holds "KB", else times 1048576 when it holds "MB".
uint32_t flash_chip_db_size(const char *text);

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The byte layout of a configuration file and its reader and writer, on plain data. A file is the line
// "Glimmerwhisk 1.0", the Text Only switch as a 32-bit little-endian integer, the count of tag rules and
// that many lines, then the count of banished hosts and that many lines. Entries are raw 8-bit texts
// ended by one line feed; they cannot hold a line feed themselves.
//
// The streams are abstract so that the same code serves files, memory (tests, the fuzzer) and streams
// that fail on purpose.

using ConfigEntries = std::vector<std::string>;

constexpr char CONFIG_HEADER[] = "Glimmerwhisk 1.0";
constexpr std::size_t CONFIG_BUFFER_BYTES = 512; // one stream buffer per load or save

// What a file stores: the switch and the two lists in the order they are written or were read.
struct ConfigData
{
    std::int32_t m_nTextOnly = 0; // 1 on, 0 off; a loaded file may hold any value
    ConfigEntries m_lstTags;      // tag rule texts
    ConfigEntries m_lstHosts;     // banished host prefixes
};

class CConfigInput
{
public:
    virtual ~CConfigInput() = default;
    // Copies up to nLen bytes into pBuf. Returns the number copied (> 0), 0 at the end of the data, or -1
    // when the data cannot be read.
    virtual std::ptrdiff_t Read(char* pBuf, std::size_t nLen) = 0;
};

class CConfigOutput
{
public:
    virtual ~CConfigOutput() = default;
    // Takes all nLen bytes, or returns false; after false nothing more is written.
    virtual bool Write(const char* pData, std::size_t nLen) = 0;
};

// Bytes in memory, handed out without copying past their end.
class CMemoryInput : public CConfigInput
{
public:
    explicit CMemoryInput(std::span<const char> data) : m_data(data) {}
    std::ptrdiff_t Read(char* pBuf, std::size_t nLen) override;

private:
    std::span<const char> m_data;
    std::size_t m_nPos = 0;
};

// Collects what is written.
class CMemoryOutput : public CConfigOutput
{
public:
    bool Write(const char* pData, std::size_t nLen) override
    {
        m_strBytes.append(pData, nLen);
        return true;
    }
    std::string m_strBytes;
};

enum class ConfigReadStatus
{
    Ok,         // the header matched; whatever followed it was read
    OpenFailed, // the file could not be opened, or its first line could not be read: nothing was taken
    BadHeader,  // the first line is missing or is not the header: nothing was taken from the file
    ReadFailed, // the stream failed after the header; the entries read until then are kept
};

struct ConfigReadResult
{
    ConfigReadStatus m_status = ConfigReadStatus::BadHeader;
    std::optional<std::int32_t> m_nTextOnly; // absent when the data ends before the switch field is whole
    ConfigEntries m_lstTags;                 // in file order; the settings dialog sorts them as it inserts
    ConfigEntries m_lstHosts;
};

// Reads a configuration from the start of the stream. The data ending early is not an error: reading
// stops there and what was read is kept. A count of 0 or less reads no entries. Memory grows only with
// the bytes actually read, whatever the counts announce. Bytes after the last announced host are
// ignored.
ConfigReadResult ReadConfig(CConfigInput& input);

// Writes the layout through one CONFIG_BUFFER_BYTES buffer and flushes it. Returns false as soon as the
// output fails; the output then holds only a prefix of the file.
bool WriteConfig(CConfigOutput& output, const ConfigData& data);

// Reader and writer of the configuration file layout, each through one CONFIG_BUFFER_BYTES buffer.
//
// Line rule (the reader uses it for the header and for every entry): bytes are appended until a line
// feed, which ends the line and is dropped; a carriage return directly before that line feed is dropped
// too, so files edited into CR LF form still load. The end of the data ends a last line without a
// terminator; at the very start of a line it means the line is missing, not empty. Lines have no length
// limit. Two choices the layout leaves open: a carriage return followed by anything but a line feed is
// an ordinary byte of the line (no byte is lost), and one that is the last byte of the data is dropped
// as a terminator. Integers are four raw little-endian bytes directly after the preceding line feed;
// a field cut short by the end of the data counts as not present.
#include "config/ConfigFormat.h"

#include <algorithm>
#include <climits>
#include <cstring>

std::ptrdiff_t CMemoryInput::Read(char* pBuf, std::size_t nLen)
{
    const std::size_t nCopy = std::min(nLen, m_data.size() - m_nPos);
    if (nCopy == 0)
        return 0;
    std::memcpy(pBuf, m_data.data() + m_nPos, nCopy);
    m_nPos += nCopy;
    return static_cast<std::ptrdiff_t>(nCopy);
}

namespace {

enum class Got
{
    Value,
    End,
    Failed,
};

class CBufferedReader
{
public:
    explicit CBufferedReader(CConfigInput& input) : m_input(input) {}

    Got ReadLine(std::string& strLine)
    {
        strLine.clear();
        int nByte = NextByte();
        if (nByte < 0)
            return nByte == BYTE_END ? Got::End : Got::Failed;
        for (;;) {
            if (nByte == '\n')
                return Got::Value;
            if (nByte == '\r') {
                const int nAfter = NextByte();
                if (nAfter == '\n' || nAfter == BYTE_END)
                    return Got::Value;
                if (nAfter == BYTE_FAILED)
                    return Got::Failed;
                strLine.push_back('\r');
                nByte = nAfter; // the byte after a lone CR keeps its own meaning
                continue;
            }
            strLine.push_back(static_cast<char>(nByte));
            nByte = NextByte();
            if (nByte == BYTE_END)
                return Got::Value;
            if (nByte == BYTE_FAILED)
                return Got::Failed;
        }
    }

    Got ReadInt32(std::int32_t& nValue)
    {
        std::uint32_t nBits = 0;
        for (int i = 0; i < 4; ++i) {
            const int nByte = NextByte();
            if (nByte < 0)
                return nByte == BYTE_END ? Got::End : Got::Failed;
            nBits |= static_cast<std::uint32_t>(nByte) << (8 * i);
        }
        nValue = static_cast<std::int32_t>(nBits);
        return Got::Value;
    }

private:
    static constexpr int BYTE_END = -1;
    static constexpr int BYTE_FAILED = -2;

    int NextByte()
    {
        if (m_nPos == m_nEnd) {
            if (m_bEnd)
                return BYTE_END;
            const std::ptrdiff_t nGot = m_input.Read(m_buf, sizeof m_buf);
            if (nGot < 0)
                return BYTE_FAILED;
            if (nGot == 0) {
                // Once at the end, stay there: a stream is not asked again after it said so.
                m_bEnd = true;
                return BYTE_END;
            }
            m_nPos = 0;
            m_nEnd = static_cast<std::size_t>(nGot);
        }
        return static_cast<unsigned char>(m_buf[m_nPos++]);
    }

    CConfigInput& m_input;
    char m_buf[CONFIG_BUFFER_BYTES];
    std::size_t m_nPos = 0; // next unread byte in m_buf
    std::size_t m_nEnd = 0; // bytes valid in m_buf
    bool m_bEnd = false;    // the input reported its end
};

// Reads one count and its entries. Returns false when reading must stop (end of data or failure).
bool ReadEntries(CBufferedReader& reader, ConfigEntries& lstEntries, ConfigReadStatus& status)
{
    std::int32_t nCount = 0;
    Got got = reader.ReadInt32(nCount);
    if (got != Got::Value) {
        status = got == Got::Failed ? ConfigReadStatus::ReadFailed : ConfigReadStatus::Ok;
        return false;
    }
    // The count is never used to reserve memory: a file may announce far more entries than it holds.
    std::string strLine;
    for (std::int32_t i = 0; i < nCount; ++i) {
        got = reader.ReadLine(strLine);
        if (got != Got::Value) {
            status = got == Got::Failed ? ConfigReadStatus::ReadFailed : ConfigReadStatus::Ok;
            return false;
        }
        lstEntries.push_back(strLine);
    }
    return true;
}

class CBufferedWriter
{
public:
    explicit CBufferedWriter(CConfigOutput& output) : m_output(output) {}

    bool Put(const char* pData, std::size_t nLen)
    {
        while (nLen > 0) {
            if (m_nUsed == sizeof m_buf && !Flush())
                return false;
            const std::size_t nCopy = std::min(nLen, sizeof m_buf - m_nUsed);
            std::memcpy(m_buf + m_nUsed, pData, nCopy);
            m_nUsed += nCopy;
            pData += nCopy;
            nLen -= nCopy;
        }
        return true;
    }

    bool PutInt32(std::int32_t nValue)
    {
        const auto nBits = static_cast<std::uint32_t>(nValue);
        const char bytes[4] = {static_cast<char>(nBits & 0xFF), static_cast<char>((nBits >> 8) & 0xFF),
                               static_cast<char>((nBits >> 16) & 0xFF), static_cast<char>((nBits >> 24) & 0xFF)};
        return Put(bytes, sizeof bytes);
    }

    bool Flush()
    {
        if (m_nUsed == 0)
            return true;
        const bool bOk = m_output.Write(m_buf, m_nUsed);
        m_nUsed = 0;
        return bOk;
    }

private:
    CConfigOutput& m_output;
    char m_buf[CONFIG_BUFFER_BYTES];
    std::size_t m_nUsed = 0;
};

bool PutEntries(CBufferedWriter& writer, const ConfigEntries& lstEntries)
{
    if (lstEntries.size() > static_cast<std::size_t>(INT32_MAX))
        return false;
    if (!writer.PutInt32(static_cast<std::int32_t>(lstEntries.size())))
        return false;
    for (const std::string& strEntry : lstEntries) {
        if (!writer.Put(strEntry.data(), strEntry.size()) || !writer.Put("\n", 1))
            return false;
    }
    return true;
}

} // namespace

ConfigReadResult ReadConfig(CConfigInput& input)
{
    ConfigReadResult result;
    CBufferedReader reader(input);

    std::string strHeader;
    switch (reader.ReadLine(strHeader)) {
    case Got::Failed:
        result.m_status = ConfigReadStatus::OpenFailed;
        return result;
    case Got::End:
        result.m_status = ConfigReadStatus::BadHeader;
        return result;
    case Got::Value:
        break;
    }
    if (strHeader != CONFIG_HEADER) {
        result.m_status = ConfigReadStatus::BadHeader;
        return result;
    }

    result.m_status = ConfigReadStatus::Ok;
    std::int32_t nTextOnly = 0;
    const Got got = reader.ReadInt32(nTextOnly);
    if (got != Got::Value) {
        if (got == Got::Failed)
            result.m_status = ConfigReadStatus::ReadFailed;
        return result;
    }
    result.m_nTextOnly = nTextOnly;
    if (ReadEntries(reader, result.m_lstTags, result.m_status))
        ReadEntries(reader, result.m_lstHosts, result.m_status);
    return result;
}

bool WriteConfig(CConfigOutput& output, const ConfigData& data)
{
    CBufferedWriter writer(output);
    return writer.Put(CONFIG_HEADER, sizeof CONFIG_HEADER - 1) && writer.Put("\n", 1) &&
           writer.PutInt32(data.m_nTextOnly) && PutEntries(writer, data.m_lstTags) &&
           PutEntries(writer, data.m_lstHosts) && writer.Flush();
}

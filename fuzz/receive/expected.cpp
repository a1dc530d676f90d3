#include "fuzz/receive/expected.h"

#include <cstring>

#include "fuzz/reference.h"

namespace fuzz {
namespace {

constexpr int kCollectRoom = 600;
constexpr int kWordArea = 300;
constexpr size_t kTextArea = 40;

bool Digits(const std::string& text, size_t at, size_t digits, int32_t* value) {
    if (text.size() < at + digits) return false;
    *value = 0;
    for (size_t i = 0; i < digits; ++i) {
        if (text[at + i] < '0' || text[at + i] > '9') return false;
        *value = *value * 10 + (text[at + i] - '0');
    }
    return true;
}

// The answer as the parser reads it: a NUL-terminated copy.
std::vector<char> Text(const std::string& answer) {
    std::vector<char> text(answer.begin(), answer.end());
    text.push_back('\0');
    return text;
}

void Words(const std::string& frame, const std::vector<Member>& members, const std::string& answer, Outcome* out) {
    std::vector<char> text = Text(answer);
    int32_t flag = 0;
    bool okFirst = false;
    char* data = ReferenceLocate(text.data(), &flag, true, &okFirst);
    uint16_t values[kWordArea];
    int32_t n = flag != 0 ? 0 : ReferenceHexToWords(data, values, kWordArea);
    std::vector<int32_t> items;
    bool grouped = frame.size() >= 9 && frame.compare(6, 3, "WRR") == 0;
    if (grouped && !GroupedReadItems(frame, &items)) items.clear();
    bool mismatch = grouped && n != static_cast<int32_t>(items.size());
    int32_t cursor = 0;
    for (size_t r = 0; r < members.size(); ++r) {
        const Member& member = members[r];
        if (mismatch || flag != 0) {
            out->status = 263;
            return;
        }
        int32_t offset = 0;
        if (grouped) {
            // The first run from the cursor on that names the request's
            // registers in order.
            offset = -1;
            for (int32_t start = cursor; start + member.count <= static_cast<int32_t>(items.size()); ++start) {
                int32_t j = 0;
                while (j < member.count &&
                       items[static_cast<size_t>(start + j)] == static_cast<int16_t>((member.address + j) & 0xFFFF)) {
                    ++j;
                }
                if (j == member.count) {
                    offset = start;
                    break;
                }
            }
        }
        if (member.count < 0 || offset < 0 || offset + member.count > n) {
            out->status = 263;
            return;
        }
        if (member.count > 0) std::memcpy(out->data[r].data(), values + offset, 2 * static_cast<size_t>(member.count));
        cursor = offset + member.count;
    }
}

void Bits(const Member& member, const std::string& answer, bool wholeBits, Outcome* out, bool* checkData) {
    std::vector<char> text = Text(answer);
    int32_t flag = 0;
    bool okFirst = false;
    char* data = ReferenceLocate(text.data(), &flag, true, &okFirst);
    if (flag != 0) {
        out->status = 263;
        return;
    }
    if (wholeBits && static_cast<int32_t>(std::strlen(data)) < member.count) {
        out->status = 263;
        *checkData = false;  // how much of a short answer is kept is not a rule
        return;
    }
    if (ShiftsBits(member.dataType, member.count, member.address)) ReferenceShift(data);
    int32_t capacity = member.count > 0 ? (member.count + 15) / 16 : 0;
    ReferenceBits(data, reinterpret_cast<uint16_t*>(out->data[0].data()), capacity);
}

void TextRead(const std::string& answer, Outcome* out) {
    std::vector<uint8_t>& area = out->data[0];
    std::memset(area.data(), 0, kTextArea);
    std::vector<char> text = Text(answer);
    int32_t flag = 0;
    bool okFirst = false;
    char* info = ReferenceLocate(text.data(), &flag, false, &okFirst);
    if (flag != 0) {
        out->status = 263;
        return;
    }
    for (size_t i = 0; i < kTextArea && info[i] != '\0'; ++i) area[i] = static_cast<uint8_t>(info[i]);
}

void Write(const std::string& answer, Outcome* out) {
    std::vector<char> text = Text(answer);
    bool errorFirst = false;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        if (text[i] == 'O' && text[i + 1] == 'K') break;
        if (text[i] == 'E' && text[i + 1] == 'R') {
            errorFirst = true;
            break;
        }
    }
    int32_t flag = 0;
    bool okFirst = false;
    char* data = ReferenceLocate(text.data(), &flag, true, &okFirst);
    if (flag == 0) return;
    if (!errorFirst) {
        out->status = 320;  // a sound answer without "OK" or "ER"
        return;
    }
    // The controller's code: the first two characters after "ER" as one
    // hexadecimal byte.
    int32_t code = 0;
    for (int i = 0; i < 2 && IsHex(data[i]); ++i) code = code << 4 | static_cast<int32_t>(NibbleOf(data[i]));
    out->status = 256 + code;
}

}  // namespace

bool GroupedReadItems(const std::string& frame, std::vector<int32_t>* items) {
    items->clear();
    // STX, station, "010", "WRR", the item count, the items, checksum, ETX, CR.
    if (frame.size() < 6 + 3 + 2 + 4 || frame.compare(6, 3, "WRR") != 0) return false;
    int32_t count = 0;
    if (!Digits(frame, 9, 2, &count)) return false;
    size_t at = 11;
    size_t bodyEnd = frame.size() - 4;
    for (int32_t k = 0; k < count; ++k) {
        if (k > 0) {
            if (at >= bodyEnd || frame[at] != ',') return false;
            ++at;
        }
        int32_t address = 0;
        if (at + 5 > bodyEnd || frame[at] != 'D' || !Digits(frame, at + 1, 4, &address)) return false;
        items->push_back(address);
        at += 5;
    }
    return at == bodyEnd;
}

Outcome ExpectedOutcome(const std::string& frame, const std::vector<Member>& members, const std::string& answer,
                        bool wholeBits, int32_t status) {
    Outcome out;
    out.status = status;
    for (const Member& member : members) out.data.push_back(member.dataBefore);
    bool checkData = true;
    const Member& first = members.front();
    // Only an exchange that is still sound at its end decodes; a text read
    // has its area cleared and an unknown data type or kind is named however
    // the exchange ended.
    bool sound = status == 0;
    switch (first.kind) {
        case 3:
        case 17: break;
        case 4:
            switch (first.dataType) {
                case 0:
                    if (sound) Bits(first, answer, wholeBits, &out, &checkData);
                    break;
                case 1:
                    if (sound) Words(frame, members, answer, &out);
                    break;
                case 7:
                    if (sound) {
                        TextRead(answer, &out);
                    } else {
                        std::memset(out.data[0].data(), 0, kTextArea);
                    }
                    break;
                default: out.status = 24; break;
            }
            break;
        case 5:
            if (sound) Write(answer, &out);
            break;
        default: out.status = 15; break;
    }
    if (!checkData) out.data.clear();
    return out;
}

EventResult Receive(Collection& collection, std::string& pending, int chunk, int16_t readError, std::string* answer) {
    // After a short write the frame ends with 10 and nothing is read.
    if (collection.status == 10) {
        collection.collected.clear();
        return EventResult::kShortWriteEnded;
    }
    size_t room = kCollectRoom - collection.collected.size();
    if (readError != 0) {
        collection.collected.clear();
        collection.status = 320;
        return EventResult::kNothing;
    }
    size_t count = pending.size() < room ? pending.size() : room;
    if (chunk > 0 && count > static_cast<size_t>(chunk)) count = static_cast<size_t>(chunk);
    collection.collected += pending.substr(0, count);
    pending.erase(0, count);
    if (count == 0) return EventResult::kNothing;
    int end = 0;
    switch (ReferenceCheck(collection.collected.data(), static_cast<int>(collection.collected.size()), &end)) {
        case 0:
            ++collection.soundAnswers;
            collection.status = 0;
            *answer = collection.collected;
            collection.collected.clear();  // the answer is consumed
            return EventResult::kEnded;
        case 320:
            collection.collected.clear();
            collection.status = 320;
            return EventResult::kNothing;
        default: return EventResult::kNothing;
    }
}

}  // namespace fuzz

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

constexpr int kDiscardReads = 60;

// The answer as the parser reads it: a NUL-terminated copy.
std::vector<char> Text(const std::string& answer) {
    std::vector<char> text(answer.begin(), answer.end());
    text.push_back('\0');
    return text;
}

// A grouped read ("WRR") hands each request the values of the items framed
// for it; a single one its first count values.
void Words(const std::string& frame, const std::vector<Member>& members, const std::string& answer, Outcome* out) {
    std::vector<char> text = Text(answer);
    int32_t flag = 0;
    bool okFirst = false;
    char* data = ReferenceLocate(text.data(), &flag, true, &okFirst);
    uint16_t values[kWordArea];
    int32_t n = flag != 0 ? 0 : ReferenceHexToWords(data, values, kWordArea);
    bool grouped = frame.size() >= 9 && frame.compare(6, 3, "WRR") == 0;
    int32_t items = 0;
    if (grouped && !Digits(frame, 9, 2, &items)) items = -1;
    bool mismatch = grouped && n != items;
    for (size_t r = 0; r < members.size(); ++r) {
        const Member& member = members[r];
        if (mismatch || flag != 0 || member.count < 0) {
            out->status = 263;
            return;
        }
        if (member.count == 0) continue;
        int32_t offset = grouped ? member.firstItem : 0;
        if (offset + member.count > n) {
            out->status = 263;
            return;
        }
        std::memcpy(out->data[r].data(), values + offset, 2 * static_cast<size_t>(member.count));
    }
}

// A bit read holds the bits of the data text (shifted for address 0); with
// wholeBits it needs count characters "0" or "1" for that, else it fails
// and its data stays as it was.
void Bits(const Member& member, const std::string& answer, bool wholeBits, Outcome* out) {
    std::vector<char> text = Text(answer);
    int32_t flag = 0;
    bool okFirst = false;
    char* data = ReferenceLocate(text.data(), &flag, true, &okFirst);
    if (flag != 0) {
        out->status = 263;
        return;
    }
    if (ShiftsBits(member.dataType, member.count, member.address)) ReferenceShift(data);
    if (wholeBits && !CarriesBits(data, member.count)) {
        out->status = 263;
        return;
    }
    if (wholeBits && member.count <= 0) return;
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

Outcome ExpectedOutcome(const std::string& frame, const std::vector<Member>& members, const std::string& answer,
                        bool wholeBits, int32_t status) {
    Outcome out;
    out.status = status;
    for (const Member& member : members) out.data.push_back(member.dataBefore);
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
                    if (sound) Bits(first, answer, wholeBits, &out);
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
    return out;
}

void DiscardWaiting(Collection& collection, std::string& pending, int chunk, int16_t readError) {
    bool sound = true;
    for (int i = 0; i < kDiscardReads; ++i) {
        if (readError != 0) {
            sound = false;
            break;
        }
        size_t count = pending.size() < static_cast<size_t>(kCollectRoom) ? pending.size() : kCollectRoom;
        if (chunk > 0 && count > static_cast<size_t>(chunk)) count = static_cast<size_t>(chunk);
        pending.erase(0, count);
        if (count == 0) break;
    }
    collection.collected.clear();
    collection.suspect = !sound;
}

EventResult Receive(Collection& collection, std::string& pending, int chunk, int16_t readError, std::string* answer) {
    // After a short write the frame ends with 10; what arrived is thrown away.
    if (collection.status == 10) {
        DiscardWaiting(collection, pending, chunk, readError);
        return EventResult::kShortWriteEnded;
    }
    size_t room = kCollectRoom - collection.collected.size();
    // A failed read: the channel is read empty at once; only when that
    // fails too may older characters still be among those that follow.
    if (readError != 0) {
        DiscardWaiting(collection, pending, chunk, readError);
        collection.status = 320;
        return EventResult::kNothing;
    }
    size_t count = pending.size() < room ? pending.size() : room;
    if (chunk > 0 && count > static_cast<size_t>(chunk)) count = static_cast<size_t>(chunk);
    collection.collected += pending.substr(0, count);
    pending.erase(0, count);
    if (count == 0) return EventResult::kNothing;
    // Nothing can answer a frame before it is written, nor while characters
    // a failed read left behind may be among those collected.
    if (collection.frameQueued && (!collection.frameWritten || collection.suspect)) {
        collection.collected.clear();
        if (collection.frameWritten) collection.status = 320;
        return EventResult::kNothing;
    }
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

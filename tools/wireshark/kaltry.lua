-- Wireshark dissector for captures of a tapped Kaltry serial line, as
-- `kaltry monitor --capture FILE.pcapng` writes them (Lua 5.2, Wireshark 4.0).
--
-- The capture's link type is LINKTYPE_USER0 (147). Each packet is one
-- segment of the line: a 12-byte header (version 1; kind 0 frame, 1
-- partial frame, 2 garbage, 3 outage (the tapped device went away), 4
-- back (it is open again; the microseconds field is then the outage's
-- length); direction 0 not known, 1 command, 2 answer; flags, bit 0 a
-- partial frame cut by an outage; the microseconds from the segment's first character to its
-- last; the longest gap between two of its characters; both 32-bit
-- big-endian), then the characters as they were on the line. The packet's
-- time is that of its last character.
--
-- Install: copy this file into ~/.local/lib/wireshark/plugins/ (Wireshark
-- finds it at start), or load it for one run:
--   wireshark -X lua_script:kaltry.lua line.pcapng
--   tshark -X lua_script:kaltry.lua -r line.pcapng -2 -T fields \
--          -e frame.number -e kaltry.station -e kaltry.command -e kaltry.status -e kaltry.time
-- Answers are paired with their commands on the first pass over the file;
-- tshark needs -2 (two passes) to show the pairing and the unanswered
-- commands on every frame. Preference kaltry.timeout (ms, default 1000):
-- an answer that ends later than that after its command answers nothing,
-- as for the host whose response time-out it is.

local kaltry = Proto("kaltry", "Kaltry serial line")

local kinds = { [0] = "frame", [1] = "partial frame", [2] = "garbage", [3] = "outage", [4] = "back after an outage" }
local directions = { [0] = "not known", [1] = "command (host to controller)", [2] = "answer (controller to host)" }
local meanings = {
    [0x01] = "the frame's checksum does not match",
    [0x02] = "unknown command",
    [0x03] = "malformed frame: a field missing, short, long or not a number",
    [0x04] = "no such register, or the registers run past the area's end",
    [0x05] = "bad write data",
}
local command_names = {
    BRD = "bit read", WRD = "word read", BWR = "bit write", WWR = "word write",
    WRR = "random word read", WRW = "random word write", INF = "information",
}

local f = kaltry.fields
f.version = ProtoField.uint8("kaltry.version", "Header version")
f.kind = ProtoField.uint8("kaltry.kind", "Segment", base.DEC, kinds)
f.direction = ProtoField.uint8("kaltry.direction", "Direction", base.DEC, directions)
f.duration = ProtoField.uint32("kaltry.duration_us", "First to last character (us)")
f.longest_gap = ProtoField.uint32("kaltry.longest_gap_us", "Longest gap between characters (us)")
f.station = ProtoField.uint8("kaltry.station", "Station", base.DEC)
f.command = ProtoField.string("kaltry.command", "Command")
f.status = ProtoField.string("kaltry.status", "Status")
f.code = ProtoField.uint8("kaltry.code", "Error code", base.HEX)
f.meaning = ProtoField.string("kaltry.meaning", "Meaning")
f.letter = ProtoField.string("kaltry.area", "Register area")
f.address = ProtoField.uint16("kaltry.address", "Address")
f.count = ProtoField.uint16("kaltry.count", "Count")
f.item = ProtoField.string("kaltry.item", "Item")
f.value = ProtoField.string("kaltry.value", "Value")
f.data = ProtoField.string("kaltry.data", "Data")
f.checksum = ProtoField.uint8("kaltry.checksum", "Checksum", base.HEX)
f.checksum_ok = ProtoField.bool("kaltry.checksum_ok", "Checksum correct")
f.request_in = ProtoField.framenum("kaltry.request_in", "Request in frame", base.NONE, frametype.REQUEST)
f.response_in = ProtoField.framenum("kaltry.response_in", "Response in frame", base.NONE, frametype.RESPONSE)
f.time = ProtoField.relative_time("kaltry.time", "Time since request")

local e_checksum = ProtoExpert.new("kaltry.checksum_bad", "Bad checksum", expert.group.CHECKSUM, expert.severity.WARN)
local e_error = ProtoExpert.new("kaltry.error_answer", "ER answer", expert.group.RESPONSE_CODE, expert.severity.WARN)
local e_unanswered = ProtoExpert.new("kaltry.unanswered", "Command not answered (time-out)", expert.group.SEQUENCE,
    expert.severity.WARN)
local e_lone = ProtoExpert.new("kaltry.unsolicited", "Answer with no command waiting", expert.group.SEQUENCE,
    expert.severity.WARN)
local e_partial = ProtoExpert.new("kaltry.partial", "Partial frame", expert.group.MALFORMED, expert.severity.WARN)
local e_garbage = ProtoExpert.new("kaltry.garbage", "Characters outside any frame", expert.group.MALFORMED,
    expert.severity.NOTE)
kaltry.experts = { e_checksum, e_error, e_unanswered, e_lone, e_partial, e_garbage }

kaltry.prefs.timeout = Pref.uint("Response time-out (ms)", 1000,
    "An answer that ends later than this after its command answers nothing")

-- Pairing, made on the first pass and read on every pass.
local pairs_state

local function reset()
    pairs_state = { pending = nil, request_of = {}, response_of = {}, command_of = {}, gap_of = {}, lone = {} }
end
reset()
function kaltry.init() reset() end

local function hex_value(text)
    if text == nil or not text:match("^%x+$") then return nil end
    return tonumber(text, 16)
end

-- What a frame is: "command", "answer" or nil, with its parts.
local function classify(text)
    local n = #text
    local frame = { complete = n >= 5 and text:sub(1, 1) == "\2" and text:sub(n - 1) == "\3\r" }
    frame.station = hex_value(text:sub(2, 3))
    local body_end = frame.complete and n - 4 or n
    if frame.complete then
        local sum = 0
        for i = 2, body_end do sum = sum + text:byte(i) end
        frame.sum = sum % 256
        frame.sent = hex_value(text:sub(n - 3, n - 2))
        frame.checksum_ok = frame.sent == frame.sum
    end
    if text:sub(4, 6) == "010" and text:sub(7, 9):match("^%u%u%u$") then
        frame.class = "command"
        frame.command = text:sub(7, 9)
        frame.fields = text:sub(10, body_end)
        return frame
    end
    local at = nil
    for i = 1, body_end - 1 do
        local pair = text:sub(i, i + 1)
        if pair == "OK" or pair == "ER" then at = i break end
    end
    if at == nil then return frame end
    frame.class = "answer"
    frame.status = text:sub(at, at + 1)
    frame.data = text:sub(at + 2, body_end)
    if frame.status == "OK" then
        frame.data = frame.data:match("^%x*")
    else
        frame.code = hex_value(frame.data:sub(1, 2)) or hex_value(frame.data:sub(1, 1)) or 0
    end
    return frame
end

-- Registers a command names: { letter, address } pairs (and values for writes).
local function command_items(command, fields)
    local items = {}
    if command == "BRD" or command == "WRD" or command == "BWR" or command == "WWR" then
        local letter, address, count, data = fields:match("^(%u)(%d%d%d%d),(%d+),?(.*)$")
        if letter == nil then return nil end
        address, count = tonumber(address), tonumber(count)
        local bits = command:sub(1, 1) == "B"
        for i = 0, count - 1 do
            local item = { letter = letter, address = address + i }
            if command == "BWR" then item.value = tonumber(data:sub(i + 1, i + 1)) end
            if command == "WWR" then item.value = hex_value(data:sub(4 * i + 1, 4 * i + 4)) end
            items[#items + 1] = item
        end
        items.letter, items.address, items.count, items.bits = letter, address, count, bits
        return items
    elseif command == "WRR" or command == "WRW" then
        local count = tonumber(fields:sub(1, 2))
        if count == nil then return nil end
        local rest = fields:sub(3)
        for item in rest:gmatch("D%d%d%d%d[^D]*") do
            local address, value = item:match("^D(%d%d%d%d),?(%x*)")
            items[#items + 1] = { letter = "D", address = tonumber(address), value = hex_value(value) }
        end
        items.count = count
        return items
    end
    return nil
end

local function value_text(item, value)
    if item.letter == "I" then return string.format("I%d = %d", item.address, value) end
    return string.format("D%d = 0x%04X (%d)", item.address, value, value)
end

local function pair_first_pass(pinfo, frame, kind)
    local s = pairs_state
    -- Microseconds since the first packet: the capture's own resolution.
    local now = math.floor(pinfo.rel_ts * 1e6 + 0.5)
    if kind ~= 0 or frame.class == nil then return end
    if frame.class == "command" then
        s.pending = { number = pinfo.number, ts = now, command = frame.command, fields = frame.fields }
    elseif frame.class == "answer" and frame.checksum_ok then
        local p = s.pending
        if p ~= nil and now - p.ts <= kaltry.prefs.timeout * 1000 then
            s.request_of[pinfo.number] = p
            s.response_of[p.number] = pinfo.number
            s.gap_of[pinfo.number] = now - p.ts
            s.pending = nil
        else
            if p ~= nil then s.pending = nil end
            s.lone[pinfo.number] = true
        end
    end
end

function kaltry.dissector(tvb, pinfo, tree)
    if tvb:len() < 12 then return 0 end
    pinfo.cols.protocol = "KALTRY"
    local kind = tvb(1, 1):uint()
    local direction = tvb(2, 1):uint()
    local subtree = tree:add(kaltry, tvb(), "Kaltry serial line, " .. (kinds[kind] or "?"))
    local head = subtree:add(kaltry, tvb(0, 12), "Line header")
    head:add(f.version, tvb(0, 1))
    head:add(f.kind, tvb(1, 1))
    head:add(f.direction, tvb(2, 1))
    head:add(f.duration, tvb(4, 4))
    head:add(f.longest_gap, tvb(8, 4))
    local body = tvb(12)
    local text = body:raw()
    local frame = classify(text)
    if not pinfo.visited then pair_first_pass(pinfo, frame, kind) end

    if kind == 3 or kind == 4 then
        pinfo.cols.info = kind == 3 and "Outage: the tapped device went away"
            or string.format("The tapped device is back after %.3f s", tvb(4, 4):uint() / 1e6)
        return tvb:len()
    end
    if kind == 2 then
        subtree:add_proto_expert_info(e_garbage, string.format("%d characters outside any frame", #text))
        pinfo.cols.info = string.format("Garbage, %d characters", #text)
        return tvb:len()
    end
    if kind == 1 then subtree:add_proto_expert_info(e_partial) end
    if frame.station ~= nil then subtree:add(f.station, body(1, 2), frame.station) end
    local info = string.format("Station %s", frame.station or "?")

    if frame.class == "command" then
        subtree:add(f.command, body(6, 3), frame.command):append_text(" (" .. (command_names[frame.command] or "?") .. ")")
        local items = command_items(frame.command, frame.fields)
        if items ~= nil then
            if items.letter ~= nil then
                subtree:add(f.letter, body(9, 1), items.letter)
                subtree:add(f.address, body(10, 4), items.address)
                subtree:add(f.count, items.count)
            else
                subtree:add(f.count, body(9, 2), items.count)
            end
            for _, item in ipairs(items) do
                if item.value ~= nil then
                    subtree:add(f.value, value_text(item, item.value))
                elseif items.letter == nil then
                    subtree:add(f.item, string.format("D%d", item.address))
                end
            end
        end
        info = info .. " " .. frame.command .. " " .. frame.fields
        local response = pairs_state.response_of[pinfo.number]
        if response ~= nil then
            subtree:add(f.response_in, response):set_generated()
        elseif pinfo.visited and kind == 0 then
            subtree:add_proto_expert_info(e_unanswered)
            info = info .. " [no answer]"
        end
    elseif frame.class == "answer" then
        local request = pairs_state.request_of[pinfo.number]
        if request ~= nil then
            subtree:add(f.command, request.command):set_generated()
        end
        subtree:add(f.status, frame.status)
        info = info .. " " .. frame.status
        if frame.status == "ER" then
            subtree:add(f.code, frame.code)
            local meaning = meanings[frame.code] or "unknown code"
            subtree:add(f.meaning, meaning)
            subtree:add_proto_expert_info(e_error, string.format("ER %02X: %s", frame.code, meaning))
            info = info .. string.format(" %02X: %s", frame.code, meaning)
        else
            if #frame.data > 0 then subtree:add(f.data, frame.data) end
            local items = request and command_items(request.command, request.fields)
            if items ~= nil and (request.command == "WRD" or request.command == "WRR") then
                for i, item in ipairs(items) do
                    local v = hex_value(frame.data:sub(4 * i - 3, 4 * i))
                    if v ~= nil then subtree:add(f.value, value_text(item, v)) end
                end
            elseif items ~= nil and request.command == "BRD" then
                for i, item in ipairs(items) do
                    local v = tonumber(frame.data:sub(i, i))
                    if v ~= nil then subtree:add(f.value, value_text(item, v)) end
                end
            end
        end
        if request ~= nil then
            subtree:add(f.request_in, request.number):set_generated()
            local gap = pairs_state.gap_of[pinfo.number]
            subtree:add(f.time, NSTime.new(math.floor(gap / 1000000), (gap % 1000000) * 1000)):set_generated()
            info = info .. string.format(" (%s, %.3f ms)", request.command, gap / 1000)
        elseif pairs_state.lone[pinfo.number] then
            subtree:add_proto_expert_info(e_lone)
            info = info .. " [no command waiting]"
        end
    else
        info = info .. " (not a command or an answer)"
    end
    if frame.complete then
        local item = subtree:add(f.checksum, body(#text - 4, 2), frame.sent or 0)
        subtree:add(f.checksum_ok, frame.checksum_ok == true):set_generated()
        if not frame.checksum_ok then
            item:append_text(string.format(" [bad: the characters sum to %02X]", frame.sum))
            subtree:add_proto_expert_info(e_checksum, string.format("Bad checksum: sent %s, the characters sum to %02X",
                frame.sent and string.format("%02X", frame.sent) or "?", frame.sum))
            info = info .. " [bad checksum]"
        end
    end
    if kind == 1 then info = info .. ((tvb(3, 1):uint() % 2 == 1) and " [partial frame, cut by an outage]" or " [partial frame]") end
    pinfo.cols.info = info
    pinfo.cols.src = direction == 1 and "host" or direction == 2 and string.format("station %s", frame.station or "?") or "line"
    pinfo.cols.dst = direction == 1 and string.format("station %s", frame.station or "?") or direction == 2 and "host" or "line"
    return tvb:len()
end

DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, kaltry)

-- SPDX-License-Identifier: MIT
-- Wireshark dissector for the velmo USB bulk device (0483:f125).
--
-- Decodes the frames on its two bulk endpoints: sync pair 1B FD, length L
-- (u32, command word and payload), command word (u16), payload, CRC-16/
-- CCITT-FALSE over everything before it; all fields low byte first. An
-- answer's payload is a status byte (bit 0: accepted) and data.
--
-- Each direction is one byte stream, cut into frames as the library and the
-- device cut it: bytes in front of a sync pair are junk, a sync pair's length
-- is trusted, and a frame may span several transfers (it is shown
-- reassembled in the transfer that completes it). A request that repeats
-- the one before it, with no accepted answer in between, is a
-- retransmission.
--
-- Installed with the velmo tool where Wireshark loads global Lua plugins;
-- by hand: wireshark -X lua_script:velmo.lua capture.pcap
-- It claims the device's traffic by its ids (a capture that holds the
-- descriptors, as velmo --capture writes them) and, as a heuristic, any
-- bulk stream that starts with the sync pair.

-- `-X lua_script1:proto=NAME` registers this copy under another name (and
-- its fields as NAME.*), beside an installed copy, which a test then
-- disables with --disable-protocol velmo.
local name = "velmo"
for _, argument in ipairs({ ... }) do
    name = argument:match("^proto=([%w_]+)$") or name
end
local velmo = Proto(name, name == "velmo" and "velmo USB bulk protocol" or ("velmo USB bulk protocol, as " .. name))

local command_names = {
    [0x00D1] = "image block, first",
    [0x00D2] = "image block",
    [0x00D3] = "image block, last",
    [0x00C1] = "firmware block, first",
    [0x00C2] = "firmware block",
    [0x00C3] = "firmware block, last",
}

local f = {
    summary = ProtoField.string(name .. ".summary", "Summary"),
    direction = ProtoField.string(name .. ".direction", "Direction"),
    sync = ProtoField.uint16(name .. ".sync", "Sync", base.HEX),
    length = ProtoField.uint32(name .. ".length", "Length (command and payload)", base.DEC),
    size = ProtoField.uint32(name .. ".size", "Frame size", base.DEC),
    command = ProtoField.uint16(name .. ".command", "Command", base.HEX),
    code = ProtoField.string(name .. ".code", "Block code"),
    block = ProtoField.uint32(name .. ".block", "Block of the train (from 0)", base.DEC),
    payload = ProtoField.bytes(name .. ".payload", "Payload"),
    status = ProtoField.uint8(name .. ".status", "Status", base.HEX),
    accepted = ProtoField.bool(name .. ".accepted", "Accepted"),
    data = ProtoField.bytes(name .. ".data", "Data"),
    crc = ProtoField.uint16(name .. ".crc", "CRC-16", base.HEX),
    crc_computed = ProtoField.uint16(name .. ".crc.computed", "CRC-16 computed", base.HEX),
    crc_good = ProtoField.bool(name .. ".crc.good", "CRC-16 right"),
    retransmission = ProtoField.uint32(name .. ".retransmission", "Retransmission", base.DEC),
    previous_copy = ProtoField.framenum(name .. ".retransmission.of", "Copy of the request in"),
    part = ProtoField.bytes(name .. ".part", "Part of a frame"),
    completed_in = ProtoField.framenum(name .. ".completed_in", "Frame completed in"),
    pieces = ProtoField.string(name .. ".pieces", "Reassembled from packets"),
    junk = ProtoField.bytes(name .. ".junk", "Junk"),
    fill = ProtoField.bytes(name .. ".fill", "Zero fill"),
}
velmo.fields = f

local e = {
    crc_bad = ProtoExpert.new(name .. ".crc.bad", "Wrong CRC-16", expert.group.CHECKSUM, expert.severity.ERROR),
    junk = ProtoExpert.new(name .. ".junk.expert", "Junk between frames", expert.group.MALFORMED,
        expert.severity.WARN),
    retransmission = ProtoExpert.new(name .. ".retransmission.expert", "Retransmission", expert.group.SEQUENCE,
        expert.severity.NOTE),
    rejected = ProtoExpert.new(name .. ".rejected", "Not accepted", expert.group.RESPONSE_CODE,
        expert.severity.WARN),
}
velmo.experts = { e.crc_bad, e.junk, e.retransmission, e.rejected }

local usb_src = Field.new("usb.src")
local usb_dst = Field.new("usb.dst")

local head_size = 8
-- The longest length field of a frame the library's 1 MiB buffer holds.
local longest_length = 1048576 - head_size

-- CRC-16/CCITT-FALSE, table-driven.
local crc_table = {}
for i = 0, 255 do
    local c = bit32.lshift(i, 8)
    for _ = 1, 8 do
        if bit32.btest(c, 0x8000) then
            c = bit32.bxor(bit32.lshift(c, 1), 0x1021)
        else
            c = bit32.lshift(c, 1)
        end
        c = bit32.band(c, 0xFFFF)
    end
    crc_table[i] = c
end

local function crc16(bytes, count)
    local r = 0xFFFF
    for i = 0, count - 1 do
        local index = bit32.bxor(bit32.rshift(r, 8), bytes:get_index(i))
        r = bit32.bxor(bit32.band(bit32.lshift(r, 8), 0xFFFF), crc_table[index])
    end
    return r
end

local function le(bytes, at, size)
    local value = 0
    for i = size - 1, 0, -1 do
        value = value * 256 + bytes:get_index(at + i)
    end
    return value
end

-- Per stream (device and endpoint): the bytes not yet cut and which packets
-- they came from; per packet: what it showed on the first pass, kept for
-- every later one.
local streams = {}
local shown = {}

function velmo.init()
    streams = {}
    shown = {}
end

local function new_stream()
    return { pending = ByteArray.new(), pieces = {}, received = 0, frames = 0, last_request = nil, copies = 0,
        train = nil, block = nil }
end

-- Takes count bytes from the front of the stream: the packets they came
-- from (number, offset, length) and whether all lay in packet `number`.
local function consume(stream, count)
    local taken = {}
    local left = count
    while left > 0 do
        local piece = stream.pieces[1]
        local n = math.min(left, piece.len)
        taken[#taken + 1] = { number = piece.number, offset = piece.offset, len = n }
        piece.offset = piece.offset + n
        piece.len = piece.len - n
        left = left - n
        if piece.len == 0 then
            table.remove(stream.pieces, 1)
        end
    end
    local bytes = stream.pending:subset(0, count)
    if count == stream.pending:len() then
        stream.pending = ByteArray.new()
    else
        stream.pending = stream.pending:subset(count, stream.pending:len() - count)
    end
    return bytes, taken
end

-- The first sync pair, a lone 1B at the end counting as one.
local function find_sync(bytes)
    local n = bytes:len()
    for i = 0, n - 2 do
        if bytes:get_index(i) == 0x1B and bytes:get_index(i + 1) == 0xFD then
            return i
        end
    end
    if n > 0 and bytes:get_index(n - 1) == 0x1B then
        return n - 1
    end
    return n
end

-- The frame's CRC-16 is wrong and it holds a sync pair past its own, or
-- ends in a 1B: it began at a false sync pair whose length took in the
-- start of a real frame, as the library tells it.
local function swallowed_another(frame)
    local total = frame:len()
    local inner = frame:subset(2, total - 2)
    if find_sync(inner) == inner:len() then
        return false
    end
    return le(frame, total - 2, 2) ~= crc16(frame, total - 2)
end

local function all_zero(bytes)
    for i = 0, bytes:len() - 1 do
        if bytes:get_index(i) ~= 0 then
            return false
        end
    end
    return true
end

local block_codes = {
    [0x00D1] = { train = "image", first = true },
    [0x00D2] = { train = "image" },
    [0x00D3] = { train = "image", last = true },
    [0x00C1] = { train = "firmware", first = true },
    [0x00C2] = { train = "firmware" },
    [0x00C3] = { train = "firmware", last = true },
}

-- What one cut frame means, judged as the library judges an answer and
-- counted as the -vv trace counts a request's copies.
local function judge(stream, answers, frame, is_answer, number)
    local total = frame:len()
    local item = { kind = "frame", bytes = frame, answer = is_answer }
    item.length = le(frame, 2, 4)
    item.command = total >= 8 and le(frame, 6, 2) or 0
    item.crc = le(frame, total - 2, 2)
    item.crc_computed = crc16(frame, total - 2)
    item.crc_good = item.crc == item.crc_computed
    local size = string.format("0x%04x %5u bytes", item.command, total)
    if is_answer then
        item.status = total > 8 and frame:get_index(8) or 0
        item.accepted = bit32.btest(item.status, 1)
        local verdict = not item.crc_good and "checksum wrong" or (item.accepted and "positive" or "negative")
        item.summary = string.format("received  %s  status 0x%02x  %s", size, item.status, verdict)
        return item
    end
    local text = tostring(frame)
    if stream.last_request ~= nil and stream.last_request.text == text then
        -- Sent again with nothing received since the last copy: its timer
        -- expired, and the library drops an answer begun before that copy.
        if answers ~= nil and answers.frames == stream.last_request.frames_in then
            item.stale_before = stream.last_request.received_in
        end
        stream.copies = stream.copies + 1
        item.retransmission = stream.copies
        item.previous_copy = stream.last_request.number
        item.block = stream.block
    else
        stream.copies = 0
        local code = block_codes[item.command]
        if code ~= nil then
            local continues = stream.train == code.train and stream.block ~= nil
            if code.first or (code.last and not continues) then
                stream.block = 0
            elseif continues then
                stream.block = stream.block + 1
            else
                stream.block = nil
            end
            stream.train = (code.last or stream.block == nil) and nil or code.train
            item.block = stream.block
        end
    end
    stream.last_request = { text = text, number = number, frames_in = answers and answers.frames or 0,
        received_in = answers and answers.received or 0 }
    item.summary = "sent      " .. size .. (item.retransmission and ("  retransmission " .. item.retransmission) or "")
    return item
end

local drop_stale

-- Cuts what the stream holds; the items it yields belong to packet number.
local function cut(stream, device, is_answer, number, items)
    while stream.pending:len() >= head_size do
        local k = find_sync(stream.pending)
        if k > 0 then
            local bytes, taken = consume(stream, k)
            items[#items + 1] = { kind = all_zero(bytes) and "fill" or "junk", bytes = bytes, taken = taken }
        end
        if stream.pending:len() < head_size then
            break
        end
        local length = le(stream.pending, 2, 4)
        local total = length + head_size
        if length > longest_length or
            (stream.pending:len() >= total and swallowed_another(stream.pending:subset(0, total))) then
            -- Never receivable, or a false sync pair whose length took in
            -- the start of a real frame: the search goes on behind its 1B.
            local bytes, taken = consume(stream, 1)
            items[#items + 1] = { kind = "junk", bytes = bytes, taken = taken }
        else
            if stream.pending:len() < total then
                break
            end
            local bytes, taken = consume(stream, total)
            local answers = not is_answer and streams[device .. " in"] or nil
            local item = judge(stream, answers, bytes, is_answer, number)
            item.taken = taken
            items[#items + 1] = item
            if is_answer then
                stream.frames = stream.frames + 1
            elseif item.stale_before ~= nil then
                drop_stale(answers, item.stale_before, device, number, items)
            end
            if is_answer and item.accepted and item.crc_good then
                -- An accepted answer completes the request: a resend of the
                -- same bytes is a new request. Requests go the other way.
                local requests = streams[device .. " out"]
                if requests ~= nil then
                    requests.last_request = nil
                end
            end
        end
    end
    -- What waits for later packets: the start of a frame, or bytes too few
    -- to tell.
    for _, piece in ipairs(stream.pieces) do
        if piece.number == number and piece.len > 0 then
            items[#items + 1] = { kind = "part", offset = piece.offset, len = piece.len }
        end
    end
end

-- Incomplete answers that began before the stream had brought `before`
-- bytes: each loses its sync pair's first byte and the search goes on.
drop_stale = function(stream, before, device, number, items)
    local pending = stream.pending
    while pending:len() >= head_size and pending:get_index(0) == 0x1B and pending:get_index(1) == 0xFD and
        stream.received - pending:len() < before do
        local bytes, taken = consume(stream, 1)
        items[#items + 1] = { kind = "junk", stale = true, bytes = bytes, taken = taken }
        cut(stream, device, true, number, items)
        pending = stream.pending
    end
end

local function first_pass(tvb, pinfo, device, is_answer)
    local key = device .. (is_answer and " in" or " out")
    local stream = streams[key]
    if stream == nil then
        stream = new_stream()
        streams[key] = stream
    end
    stream.pieces[#stream.pieces + 1] = { number = pinfo.number, offset = 0, len = tvb:len() }
    stream.pending:append(tvb:bytes())
    stream.received = stream.received + tvb:len()
    local items = {}
    cut(stream, device, is_answer, pinfo.number, items)
    -- Tell the packets that held the start of a frame, or bytes that turned
    -- out to be junk, where that was settled.
    for _, item in ipairs(items) do
        for _, piece in ipairs(item.taken or {}) do
            if piece.number ~= pinfo.number and shown[piece.number] ~= nil then
                for _, earlier in ipairs(shown[piece.number]) do
                    if earlier.kind == "part" and earlier.completed_in == nil and earlier.junk_in == nil then
                        if item.kind == "frame" then
                            earlier.completed_in = pinfo.number
                        else
                            earlier.junk_in = pinfo.number
                        end
                    end
                end
            end
        end
    end
    return items
end

local function within_packet(item, number)
    return #item.taken == 1 and item.taken[1].number == number
end

local function show_frame(item, tvb, tree, number)
    local t, at
    if within_packet(item, number) then
        t, at = tvb, item.taken[1].offset
    else
        t, at = item.bytes:tvb("Reassembled velmo frame"), 0
    end
    local total = item.bytes:len()
    local node = tree:add(velmo, t(at, total), "velmo " .. (item.answer and "answer" or "request") .. ": " ..
        item.summary)
    node:add(f.summary, item.summary):set_generated()
    node:add(f.direction, item.answer and "answer" or "request"):set_generated()
    if not within_packet(item, number) then
        local numbers = {}
        for _, piece in ipairs(item.taken) do
            numbers[#numbers + 1] = tostring(piece.number)
        end
        node:add(f.pieces, table.concat(numbers, ", ")):set_generated()
    end
    node:add(f.sync, t(at, 2))
    node:add_le(f.length, t(at + 2, 4))
    node:add(f.size, total):set_generated()
    local command = node:add_le(f.command, t(at + 6, 2))
    local name = command_names[item.command]
    if name ~= nil then
        command:append_text(" (" .. name .. ")")
        node:add(f.code, name):set_generated()
    end
    if item.block ~= nil then
        node:add(f.block, item.block):set_generated()
    end
    if item.answer then
        if total > 8 then
            node:add(f.status, t(at + 8, 1))
        end
        node:add(f.accepted, item.accepted):set_generated()
        if total > 11 then
            node:add(f.data, t(at + 9, total - 11))
        end
        if not item.accepted then
            node:add_proto_expert_info(e.rejected)
        end
    elseif total > 10 then
        node:add(f.payload, t(at + 8, total - 10))
    end
    local crc = node:add_le(f.crc, t(at + total - 2, 2))
    node:add(f.crc_computed, item.crc_computed):set_generated()
    node:add(f.crc_good, item.crc_good):set_generated()
    if not item.crc_good then
        crc:add_proto_expert_info(e.crc_bad, string.format("Wrong CRC-16: 0x%04x, computed 0x%04x", item.crc,
            item.crc_computed))
    end
    if item.retransmission ~= nil then
        node:add(f.retransmission, item.retransmission):set_generated()
        node:add(f.previous_copy, item.previous_copy):set_generated()
        node:add_proto_expert_info(e.retransmission)
    end
end

local function show(items, tvb, pinfo, tree)
    local texts = {}
    for _, item in ipairs(items) do
        if item.kind == "frame" then
            show_frame(item, tvb, tree, pinfo.number)
            texts[#texts + 1] = item.summary:gsub("%s+", " ")
        elseif item.kind == "part" then
            local label = item.junk_in ~= nil and string.format("velmo: junk, cut in packet %d", item.junk_in)
                or "velmo: part of a frame"
            local node = tree:add(velmo, tvb(item.offset, item.len), label)
            node:add(f.part, tvb(item.offset, item.len))
            if item.completed_in ~= nil then
                node:add(f.completed_in, item.completed_in):set_generated()
            end
            texts[#texts + 1] = item.junk_in ~= nil and "junk" or "part of a frame"
        else
            local range
            if within_packet(item, pinfo.number) then
                range = tvb(item.taken[1].offset, item.bytes:len())
            else
                range = item.bytes:tvb("velmo junk")()
            end
            local n = item.bytes:len()
            if item.kind == "fill" then
                tree:add(velmo, range, string.format("velmo: zero fill, %d bytes", n)):add(f.fill, range)
                texts[#texts + 1] = string.format("zero fill %d bytes", n)
            else
                local node = tree:add(velmo, range, string.format("velmo: junk, %d bytes", n))
                node:add(f.junk, range)
                if item.stale then
                    node:add_proto_expert_info(e.junk, "Stale sync pair: an answer begun before the last copy "
                        .. "left, dropped when its timer expired")
                    texts[#texts + 1] = "stale sync pair dropped"
                else
                    node:add_proto_expert_info(e.junk, string.format("Junk between frames: %d bytes", n))
                    texts[#texts + 1] = string.format("junk %d bytes", n)
                end
            end
        end
    end
    pinfo.cols.protocol = "VELMO"
    if #texts > 0 then
        pinfo.cols.info = table.concat(texts, "; ")
    end
end

-- The device a packet is for or from ("bus.address"), and whether it is an
-- answer (towards the host).
local function device_of()
    local src, dst = usb_src(), usb_dst()
    if src == nil or dst == nil then
        return nil
    end
    local is_answer = tostring(dst.value) == "host"
    local peer = tostring(is_answer and src.value or dst.value)
    return peer:match("^(.*)%.%d+$") or peer, is_answer
end

local function dissect(tvb, pinfo, tree)
    if tvb:len() == 0 then
        return 0
    end
    local items = shown[pinfo.number]
    if items == nil then
        local device, is_answer = device_of()
        if device == nil then
            return 0
        end
        items = first_pass(tvb, pinfo, device, is_answer)
        shown[pinfo.number] = items
    end
    show(items, tvb, pinfo, tree)
    return tvb:len()
end

function velmo.dissector(tvb, pinfo, tree)
    return dissect(tvb, pinfo, tree)
end

-- A stream is ours once it has begun with the sync pair; from then on all
-- its transfers are, zero fill and junk included.
local function heuristic(tvb, pinfo, tree)
    if shown[pinfo.number] ~= nil then
        dissect(tvb, pinfo, tree)
        return true
    end
    local device, is_answer = device_of()
    if device == nil then
        return false
    end
    local known = streams[device .. (is_answer and " in" or " out")] ~= nil
    if not known and (tvb:len() < 2 or tvb(0, 1):uint() ~= 0x1B or tvb(1, 1):uint() ~= 0xFD) then
        return false
    end
    dissect(tvb, pinfo, tree)
    return true
end

DissectorTable.get("usb.product"):add(0x0483F125, velmo)
velmo:register_heuristic("usb.bulk", heuristic)

-- Runs Tolvaring in Ardour with no window. A stereo track plays a region of
-- known audio; the track rendered with the plug-in inserted, before and after
-- the session is saved and loaded again, must hold exactly the samples it
-- renders without the plug-in, which are the region's own.
--
-- Usage: ardour7-lua tolvaring-in-ardour.lua <empty work folder> <VST3|LV2> <sample rate>
-- Every check prints a line; the script ends with an error, and so a failing
-- exit status, when any check failed.

-- Ardour may crash on a broken plug-in; what was printed up to then still shows.
io.stdout:setvbuf ("no")

local usage = "usage: tolvaring-in-ardour.lua <empty work folder> <VST3|LV2> <sample rate>"
local workFolder = assert (arg[1], usage)
local formatName = assert (arg[2], usage)
local sampleRate = assert (tonumber (arg[3]), usage)

-- Ardour names the session's media folder after the session's own folder.
local sessionName = "tolvaring"
local sessionFolder = workFolder .. "/" .. sessionName
local audioFiles = sessionFolder .. "/interchange/" .. sessionName .. "/audiofiles/"

local signalLength = 2 * sampleRate

local pluginName = "Tolvaring"
local pluginMaker = "quarnsdale"

-- What each format shows Ardour: the category is the VST 3's sub-categories or
-- the label of the LV2's class. The VST 3's one parameter is the host's bypass;
-- the LV2's input controls are the two ports the host sets itself, the bypass
-- on its port designated lv2:enabled and JUCE's wrapper's lv2:freeWheeling,
-- neither shown to a user.
local formats = {
    VST3 = { type = ARDOUR.PluginType.VST3, category = "Fx|Analyzer", parameters = { "Bypass" } },
    LV2 = { type = ARDOUR.PluginType.LV2, category = "Analyser Plugin", parameters = { "Free Wheeling", "Enabled" } },
}

local format = assert (formats[formatName], usage)

-- About half a second of real-time playback: many engine cycles, well inside
-- the region, and quick. The timeout only guards against a stalled engine.
local realtimeSeconds = 0.5
local realtimeTimeoutMs = 30000

-- The known signal peaks near -4.4 dBFS; silence or a lost channel reads far lower.
local realtimeLevelFloorDb = -10.0

local checksFailed = 0

local function check (condition, what)
    print ((condition and "ok     " or "FAILED ") .. what)

    if not condition then
        checksFailed = checksFailed + 1
    end
end

--==============================================================================
-- The known signal: a different sine in each channel plus a little noise from
-- a fixed linear congruential sequence, so every run writes the same samples
-- and a swapped, shifted or silenced channel cannot pass for the original.

local channels = {
    { suffix = "L", frequency = 440.0, seed = 12345 },
    { suffix = "R", frequency = 2750.0, seed = 67890 },
}

-- One channel's samples, rounded to 32-bit floats as they are stored in files.
local function knownChannelBytes (channel)
    local state = channel.seed
    local parts = {}

    for n = 0, signalLength - 1 do
        state = (1103515245 * state + 12345) % 2147483648
        local noise = state / 2147483648.0 * 2.0 - 1.0
        local sample = 0.5 * math.sin (2.0 * math.pi * channel.frequency * n / sampleRate) + 0.1 * noise
        parts[n + 1] = string.pack ("<f", sample)
    end

    return table.concat (parts)
end

--==============================================================================
-- Mono WAV files of 32-bit float samples: what Ardour writes for each channel
-- of a bounce, and what the known signal is written as.

local wavFloatFormat = 3
local bytesPerSample = 4

local function writeMonoFloatWav (path, sampleBytes)
    local file = assert (io.open (path, "wb"))

    file:write ("RIFF", string.pack ("<I4", 4 + 24 + 8 + #sampleBytes), "WAVE",
                "fmt ", string.pack ("<I4I2I2I4I4I2I2", 16, wavFloatFormat, 1, sampleRate,
                                     sampleRate * bytesPerSample, bytesPerSample, 8 * bytesPerSample),
                "data", string.pack ("<I4", #sampleBytes), sampleBytes)
    file:close()
end

-- The format fields and the sample bytes of a WAV file.
local function readWav (path)
    local file = io.open (path, "rb")

    if file == nil then
        return nil
    end

    local bytes = file:read ("a")
    file:close()

    if bytes:sub (1, 4) ~= "RIFF" or bytes:sub (9, 12) ~= "WAVE" then
        return nil
    end

    local wav = {}
    local position = 13

    while position + 8 <= #bytes do
        local chunkId = bytes:sub (position, position + 3)
        local chunkSize = string.unpack ("<I4", bytes, position + 4)
        local body = position + 8

        if chunkId == "fmt " then
            wav.format, wav.channels, wav.rate = string.unpack ("<I2I2I4", bytes, body)
            wav.bits = string.unpack ("<I2", bytes, body + 14)
        elseif chunkId == "data" then
            wav.data = bytes:sub (body, body + chunkSize - 1)
        end

        position = body + chunkSize + chunkSize % 2
    end

    return wav.data ~= nil and wav or nil
end

-- Where two runs of float samples part, to tell a shift or a gain from noise.
local function describeDifference (actual, expected)
    if actual == expected then
        return ""
    end

    if #actual ~= #expected then
        return string.format (" (%d samples instead of %d)", #actual // bytesPerSample, #expected // bytesPerSample)
    end

    local first, count = nil, 0

    for offset = 1, #actual, bytesPerSample do
        if actual:sub (offset, offset + bytesPerSample - 1) ~= expected:sub (offset, offset + bytesPerSample - 1) then
            first = first or offset
            count = count + 1
        end
    end

    return string.format (" (%d samples differ, the first at sample %d: %.9g instead of %.9g)",
                          count, (first - 1) // bytesPerSample,
                          string.unpack ("<f", actual, first), string.unpack ("<f", expected, first))
end

--==============================================================================
-- Ardour sessions

-- Runs one stage of the test on a session and closes it. Ardour 7.3 tears a
-- session down while its Lua state is collected, and a track or plug-in that
-- a Lua variable still holds then dies after its session and crashes Ardour,
-- so every reference lives in the stage's own locals and is collected before
-- the session closes.
local function inSession (session, stage)
    assert (session, "Ardour could not open the session")
    stage (session)
    collectgarbage()
    collectgarbage()
    close_session()
end

local function findTrack (session)
    for route in session:get_tracks():iter() do
        return route:to_track()
    end

    error ("the session has no track")
end

-- Renders the track's audio as it leaves the track (after its plug-ins and its
-- fader, before the panner) into the session's audio files. Ardour's export
-- would go through the master bus, but its Lua export races its own engine
-- thread in 7.3 and corrupts the heap in about one run in three, with or
-- without this plug-in; the bounce runs the same processing in this thread.
local function renderTrack (track, name)
    local endpoint = track:main_outs()
    check (track:bounceable (endpoint, false), name .. ": Ardour can render the track")

    local region = track:bounce_range (0, signalLength, ARDOUR.InterThreadInfo(), endpoint, false, name)
    check (not region:isnil(), name .. ": Ardour rendered the track")
end

-- A render's files are complete once its session is closed.
local function checkRender (name, expected, against)
    for _, channel in ipairs (channels) do
        local what = name .. ", channel " .. channel.suffix
        local wav = readWav (audioFiles .. name .. "%" .. channel.suffix .. ".wav")
        check (wav ~= nil, what .. ": the render is a WAV file")

        if wav ~= nil then
            check (wav.format == wavFloatFormat and wav.bits == 32, what .. ": 32-bit float samples")
            check (wav.channels == 1 and wav.rate == sampleRate, what .. ": mono at the session's rate")
            check (wav.data == expected[channel.suffix],
                   what .. ": every sample equals " .. against .. describeDifference (wav.data, expected[channel.suffix]))
        end
    end
end

--==============================================================================
-- The plug-in as Ardour shows it

local function findScannedPlugin()
    for info in ARDOUR.LuaAPI.list_plugins():iter() do
        if info.type == format.type and info.name == pluginName then
            return info
        end
    end

    return nil
end

local function inputParameterNames (plugin)
    local names = {}

    for i = 0, plugin:parameter_count() - 1 do
        if plugin:parameter_is_control (i) and plugin:parameter_is_input (i) then
            names[#names + 1] = plugin:parameter_label (i)
        end
    end

    return names
end

-- What a host sees of the inserted plug-in, checked the same way before and
-- after the session is reloaded.
local function checkInsertedPlugin (track, when)
    local processor = track:nth_plugin (0)
    check (not processor:isnil(), when .. ": the track holds a plug-in")

    if processor:isnil() then
        return
    end

    local insert = processor:to_insert()
    local plugin = insert:plugin (0)
    local info = plugin:get_info()

    check (info.type == format.type, when .. ": it is a " .. formatName .. " plug-in")
    check (plugin:name() == pluginName, when .. ": its name is " .. pluginName .. " (got " .. plugin:name() .. ")")
    check (info.creator == pluginMaker, when .. ": its maker is " .. pluginMaker .. " (got " .. info.creator .. ")")
    check (processor:active(), when .. ": it is active")
    check (insert:signal_latency() == 0, when .. ": it reports no latency (got " .. insert:signal_latency() .. ")")

    local names = table.concat (inputParameterNames (plugin), ", ")
    local expected = table.concat (format.parameters, ", ")
    check (names == expected, when .. ": its parameters are " .. expected .. " (got " .. names .. ")")
end

-- Plays the session in real time through the engine, as a user listening
-- would, and reads the track's meter, which sits after the plug-in.
local function checkRealtimePlayback (session, track)
    track:peak_meter():reset_max()
    session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
    session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)

    local cycles = math.ceil (realtimeSeconds * sampleRate / session:get_block_size())
    local played = ARDOUR.LuaAPI.wait_for_process_callback (cycles, realtimeTimeoutMs)
    local rolled = session:transport_rolling()
    session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)

    check (played and rolled, "real time: the engine played " .. cycles .. " cycles")

    for index, channel in ipairs (channels) do
        local level = track:peak_meter():meter_level (index - 1, ARDOUR.MeterType.MeterMaxPeak)
        check (level > realtimeLevelFloorDb,
               string.format ("real time: the track's meter shows channel %s at %.1f dBFS", channel.suffix, level))
    end

    check (track:nth_plugin (0):active(), "real time: the plug-in is still active")
end

--==============================================================================
-- 1. The plug-in is found (Ardour's scan of the bundle is in its cache), and a
-- stereo track gets a region. Ardour's Lua has no file import, so the region
-- is bounced from the empty track, which gives it one mono source file per
-- channel in the session; they are replaced by the known signal while the
-- session is closed, as an import would have copied them in.

inSession (create_session (sessionFolder, sessionName, sampleRate), function (session)
    local info = findScannedPlugin()
    check (info ~= nil, "Ardour's plug-in list holds " .. pluginName)
    assert (info ~= nil, "no point going on without the plug-in")

    check (info.creator == pluginMaker, "the scanned plug-in's maker is " .. pluginMaker .. " (got " .. info.creator .. ")")
    check (info.category == format.category,
           "the scanned plug-in is an " .. format.category .. " (got " .. info.category .. ")")

    local track = session:new_audio_track (2, 2, nil, 1, "Signal", ARDOUR.PresentationInfo.max_order,
                                           ARDOUR.TrackMode.Normal, true):front()
    local region = track:bounce_range (0, signalLength, ARDOUR.InterThreadInfo(), ARDOUR.LuaAPI.nil_proc(), false, "signal")
    assert (not region:isnil(), "Ardour could not bounce the region")
    track:playlist():add_region (region, Temporal.timepos_t (0), 1, false)

    for placed in track:playlist():region_list():iter() do
        -- Fades would change the region's first and last samples.
        placed:to_audioregion():set_fade_in_active (false)
        placed:to_audioregion():set_fade_out_active (false)
    end

    session:save_state ("", false, false, false, false, false)
end)

local known = {}

for _, channel in ipairs (channels) do
    known[channel.suffix] = knownChannelBytes (channel)
    writeMonoFloatWav (audioFiles .. "signal%" .. channel.suffix .. ".wav", known[channel.suffix])
end

-- 2. The track rendered without the plug-in, then with Tolvaring inserted and
-- played in real time.

inSession (load_session (sessionFolder, sessionName), function (session)
    local track = findTrack (session)
    renderTrack (track, "without-plugin")

    local processor = ARDOUR.LuaAPI.new_plugin (session, pluginName, format.type, "")
    assert (not processor:isnil(), "Ardour could not instantiate " .. pluginName)
    assert (track:add_processor_by_index (processor, 0, nil, true) == 0, "Ardour could not insert " .. pluginName)

    checkInsertedPlugin (track, "inserted")
    renderTrack (track, "with-plugin")
    checkRealtimePlayback (session, track)

    session:save_state ("", false, false, false, false, false)
end)

-- 3. The saved session loaded again.

inSession (load_session (sessionFolder, sessionName), function (session)
    local track = findTrack (session)
    checkInsertedPlugin (track, "reloaded")
    renderTrack (track, "reloaded")
end)

checkRender ("without-plugin", known, "the region's")

local withoutPlugin = {}

for _, channel in ipairs (channels) do
    local wav = readWav (audioFiles .. "without-plugin%" .. channel.suffix .. ".wav")
    withoutPlugin[channel.suffix] = wav and wav.data or ""
end

checkRender ("with-plugin", withoutPlugin, "the render without the plug-in")
checkRender ("reloaded", withoutPlugin, "the render without the plug-in")

assert (checksFailed == 0, checksFailed .. " check(s) failed")
print ("Tolvaring passed every check in Ardour")

-- A headless session in Ardour with the plug-in on a MIDI track, in two runs of the tool.
--   TARVEN_SESSION_PHASE=create: the transport runs, a parameter set through the host changes the
--     simulated instrument's edit buffer (seen in the plug-in state the session saves), saved.
--   TARVEN_SESSION_PHASE=reopen: the saved session opens with that state.
-- The reopening has a process of its own: this Ardour crashes in AudioEngine::start when one process
-- closes a session and loads another. Each run prints one VERDICT line and leaves with os.exit.
local dir = os.getenv("TARVEN_SESSION_DIR")
local phase = os.getenv("TARVEN_SESSION_PHASE")
local function verdict(ok, text)
	print((ok and "VERDICT PASS " or "VERDICT FAIL ") .. text)
	io.stdout:flush()
	os.exit(ok and 0 or 1)
end

local b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
local function unbase64(text)
	text = text:gsub("[^%w%+/=]", "")
	local out, bits, count = {}, 0, 0
	for c in text:gmatch(".") do
		if c == "=" then break end
		bits = (bits << 6) | (b64:find(c, 1, true) - 1)
		count = count + 6
		if count >= 8 then
			count = count - 8
			out[#out + 1] = string.char((bits >> count) & 0xFF)
		end
	end
	return table.concat(out)
end

-- The instrument's preset image inside the plug-in's state chunk in the saved session file.
local function savedImage()
	Session:save_state("", false, false, false, false, false)
	local f = io.open(dir .. "/tarven.ardour", "r")
	if not f then return nil end
	local xml = f:read("a")
	f:close()
	local chunk = xml:match('name="TARVEN Configurator".-<chunk>(.-)</chunk>')
	if not chunk then return nil end
	return unbase64(chunk):match('"image":"([^"]*)"')
end

local function findPlugin()
	for r in Session:get_routes():iter() do
		local p = r:nth_plugin(0)
		if not p:isnil() and p:name() == "TARVEN Configurator" then return p end
	end
	return nil
end

local function run(seconds)
	Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep(seconds * 1000000)
end

AudioEngine:set_backend("None (Dummy)", "", "")
local expectedFile = dir .. "/expected-image.txt"

if phase == "reopen" then
	Session = load_session(dir, "tarven")
	if not Session then verdict(false, "the session did not reopen") end
	local f = io.open(expectedFile, "r")
	local expected = f and f:read("a") or ""
	if f then f:close() end
	local again = findPlugin()
	if not again then verdict(false, "the plug-in is missing from the reopened session") end
	local restored
	for _ = 1, 20 do
		run(0.5)
		restored = savedImage()
		if restored == expected then break end
	end
	print("parameter 1 after reopening", ARDOUR.LuaAPI.get_processor_param(again, 1))
	if expected == "" or restored ~= expected then verdict(false, "the reopened session's state differs") end
	verdict(true, "the reopened session restored the plug-in state")
end

Session = create_session(dir, "tarven", 48000)
if not Session then verdict(false, "no session") end
local info
for p in ARDOUR.LuaAPI.list_plugins():iter() do
	if p.type == ARDOUR.PluginType.VST3 and p.name == "TARVEN Configurator" then info = p end
end
if not info then verdict(false, "Ardour does not list the plug-in") end

-- Without strict I/O: with it, the track's audio outputs are dropped at once and made again under the
-- same names when the plug-in joins, while Ardour deletes dropped ports later on another thread; when
-- that thread lags, the new port "already exists" and the tool aborts.
local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
	ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), false, ARDOUR.PluginInfo(), nil, nil, 1, "TARVEN",
	ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local proc = ARDOUR.LuaAPI.new_plugin(Session, info.unique_id, info.type, "")
if proc:isnil() then verdict(false, "the plug-in could not be made") end
if tracks:front():add_processor_by_index(proc, 0, nil, true) ~= 0 then verdict(false, "not added to the track") end
local plug = proc:to_insert():plugin(0)
print("parameters", plug:parameter_count(), plug:parameter_label(1), plug:parameter_label(76))
if plug:parameter_count() ~= 77 then verdict(false, "expected 77 parameters") end

run(3)
if not Session:transport_rolling() then verdict(false, "the transport did not roll") end
local before = savedImage()
if not before or before == "" then verdict(false, "no instrument image in the saved state") end

-- A parameter set through the host: the instrument's edit buffer takes it.
local now = ARDOUR.LuaAPI.get_processor_param(proc, 1)
local target = now < 0.5 and 0.875 or 0.125
ARDOUR.LuaAPI.set_processor_param(proc, 1, target)
local after
for _ = 1, 20 do
	run(0.5)
	after = savedImage()
	if after and after ~= before then break end
end
if not after or after == before then verdict(false, "the edit buffer did not change") end
print("parameter 1 set from", now, "to", target)

Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
Session:save_state("", false, false, false, false, false)
local f = io.open(expectedFile, "w")
f:write(after)
f:close()
verdict(true, "transport ran, the host's parameter changed the edit buffer, saved")

-- Builds the DAW test's session "daw" headless (bounce.lua then plays it).
--   KIV_SESSION_DIR   folder for the session (made by Ardour)
--   KIV_SECONDS       length of the test signal
-- A stereo and a mono track (strict I/O, as Ardour's editor makes them) per format: none
-- (the reference), VST3 and LV2, each playing the same region of a known signal. Prints one
-- line per track with the plug-in's I/O as Ardour configured it.

local folder = assert (os.getenv ("KIV_SESSION_DIR"))
local rate = 48000
local length = math.floor (tonumber (os.getenv ("KIV_SECONDS") or "10") * rate)

AudioEngine:set_backend ("None (Dummy)", "", "")
assert (create_session (folder, "daw", rate), "cannot create the session")

-- How Ardour files the LV2: as an analyser, with no preset that it would list as the user's.
local lv2 = ARDOUR.LuaAPI.new_plugin_info ("KIV ZURUR", ARDOUR.PluginType.LV2)
assert (not lv2:isnil (), "the LV2 is not found")
local presets = lv2:get_presets (false)
print (string.format ("LV2 listed as '%s' with %d presets", lv2.category, presets:size ()))
assert (lv2.category == "Analyser Plugin", "the LV2 is not listed as an analyser")
assert (presets:size () == 0, "the LV2 comes with a preset")

local function newTrack (name, channels)
	local tracks = Session:new_audio_track (channels, 2, nil, 1, name,
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	assert (tracks:size () == 1, "cannot add track " .. name)
	local track = tracks:front ()
	track:set_strict_io (true)
	return track
end

-- Before the fader: index 0 counts from the first processor a user sees.
local function insert (track, processor, what)
	assert (not processor:isnil (), what .. " not found")
	assert (track:add_processor_by_index (processor, 0, nil, true) == 0, what .. " not inserted")
end

local function bounce (track, name)
	local region = track:to_track ():bounce_range (0, length, ARDOUR.InterThreadInfo (), track:amp (), false, name, false)
	assert (not region:isnil (), "bounce of " .. track:name () .. " failed")
	return region
end

-- The known signal, bounced once per channel count so every test track plays a file.
local signals = {}
for _, channels in ipairs ({ 1, 2 }) do
	local source = newTrack ("signal" .. channels, channels)
	insert (source, ARDOUR.LuaAPI.new_luaproc (Session, "KIV test signal"), "the test signal")
	signals[channels] = bounce (source, "signal" .. channels)
	source:set_active (false, nil)
end

local formats = {
	{ name = "none" },
	{ name = "vst3", type = ARDOUR.PluginType.VST3 },
	{ name = "lv2", type = ARDOUR.PluginType.LV2 },
}
for _, layout in ipairs ({ { name = "stereo", channels = 2 }, { name = "mono", channels = 1 } }) do
	for _, format in ipairs (formats) do
		local track = newTrack (layout.name .. "-" .. format.name, layout.channels)
		local io = "no plug-in"
		if format.type then
			local plugin = ARDOUR.LuaAPI.new_plugin (Session, "KIV ZURUR", format.type, "")
			insert (track, plugin, "KIV ZURUR (" .. format.name .. ")")
			local pi = plugin:to_insert ()
			io = string.format ("plug-in in %d out %d, insert in %d out %d",
				pi:natural_input_streams ():n_audio (), pi:natural_output_streams ():n_audio (),
				pi:input_streams ():n_audio (), pi:output_streams ():n_audio ())
		end
		track:to_track ():playlist ():add_region (signals[layout.channels], Temporal.timepos_t (0), 1, false, 0, 0, false)
		print (string.format ("track %s: %s", track:name (), io))
	end
end

Session:save_state ("", false, false, false, false, false)
close_session ()

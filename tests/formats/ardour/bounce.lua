-- Loads the DAW test's session "daw" (build.lua) as a user would reopen it, bounces each
-- test track before its fader and panner as bounce-<track>, and saves a snapshot
-- export-<track> in which only that track is active, for ardour7-export.
--   KIV_SESSION_DIR   the session's folder

local folder = assert (os.getenv ("KIV_SESSION_DIR"))

AudioEngine:set_backend ("None (Dummy)", "", "")
assert (load_session (folder, "daw"), "cannot load the session")

local range = Session:locations ():session_range_location ()
assert (range, "the session has no range")
local length = range:_end ():samples () - range:start ():samples ()

local tests = {}
for route in Session:get_tracks ():iter () do
	if route:active () then
		tests[#tests + 1] = route
	end
end

for _, track in ipairs (tests) do
	local region = track:to_track ():bounce_range (range:start ():samples (), range:_end ():samples (),
		ARDOUR.InterThreadInfo (), track:amp (), false, "bounce-" .. track:name (), false)
	assert (not region:isnil (), "bounce of " .. track:name () .. " failed")
	print (string.format ("bounced %s: %d samples", track:name (), length))
end

for _, track in ipairs (tests) do
	for _, other in ipairs (tests) do
		other:set_active (other == track, nil)
	end
	Session:save_state ("export-" .. track:name (), false, false, false, false, false)
end
close_session ()

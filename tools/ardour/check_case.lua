-- One case of the Ardour check: a track with generated noise (-18 dBFS peak)
-- and Mutebrook after it; prints the plug-in's configured channels and the
-- track's output peak. Arguments come from the environment:
--   CHECK_FORMAT = VST3 | LV2 | none, CHECK_CHANNELS = 1 | 2, CHECK_STRICT = 1 | 0
AudioEngine:set_backend ("JACK", "", "")
AudioEngine:start (false)
create_session (os.getenv ("CHECK_SESSION"), "check", 48000)

local kinds = { VST3 = ARDOUR.PluginType.VST3, LV2 = ARDOUR.PluginType.LV2 }
local kind = kinds[os.getenv ("CHECK_FORMAT")]
local channels = tonumber (os.getenv ("CHECK_CHANNELS"))
local strict = os.getenv ("CHECK_STRICT") == "1"

local track = Session:new_audio_track (channels, 2, nil, 1, "mic", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true):front ()
track:set_strict_io (strict)
track:add_processor_by_index (ARDOUR.LuaAPI.new_luaproc (Session, "ACE Noise"), 0, nil, true)

local io = "no plug-in"
if kind then
  local id
  for p in ARDOUR.LuaAPI.list_plugins ():iter () do
    if p.name == "Mutebrook" and p.type == kind then id = p.unique_id end
  end
  if not id then print ("RESULT Mutebrook (" .. os.getenv ("CHECK_FORMAT") .. ") not found by Ardour") return end
  local plugin = ARDOUR.LuaAPI.new_plugin (Session, id, kind, "")
  track:add_processor_by_index (plugin, 1, nil, true)
  local insert = plugin:to_insert ()
  io = string.format ("plug-in %d in / %d out", insert:input_streams ():n_audio (), insert:output_streams ():n_audio ())
end

-- The meter's loudest peak over three seconds, read every quarter of a second.
local loudest = -math.huge
ARDOUR.LuaAPI.usleep (1000000)
for i = 1, 12 do
  ARDOUR.LuaAPI.usleep (250000)
  loudest = math.max (loudest, track:peak_meter ():meter_level (0, ARDOUR.MeterType.MeterPeak))
end
print (string.format ("RESULT %s, output peak %s", io, loudest > -200 and string.format ("%.1f dBFS", loudest) or "silent"))

ardour {
	["type"] = "dsp",
	name = "KIV test signal",
	category = "Utility",
	license = "GPL-3.0-or-later",
	author = "KIV",
	description = [[A known signal for the DAW test: a tone per channel (997 Hz on the first,
1511 Hz on the others, so the channels differ) with white noise from a fixed seed.
It replaces its input.]]
}

function dsp_ioconfig () return { { audio_in = -1, audio_out = -1 } } end

local rate = 48000
local position = 0
local seed = 1

function dsp_init (sampleRate) rate = sampleRate end

function dsp_run (ins, outs, n_samples)
	for c = 1, #outs do
		local out = outs[c]:array ()
		local frequency = c == 1 and 997 or 1511
		for s = 1, n_samples do
			seed = (seed * 1103515245 + 12345) % 2147483648
			local tone = 0.5 * math.sin (2 * math.pi * frequency * (position + s - 1) / rate)
			out[s] = tone + 0.2 * (seed / 2147483648 - 0.5)
		end
	end
	position = position + n_samples
end

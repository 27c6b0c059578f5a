// After "Save ok!" every field and cell shows what the device was sent, on the
// second half of the models with an AI or a video page (savedModels.mjs).
// lane seconds: 85
import { requires } from '../lib/env.mjs';
import { savedAsShown } from '../lib/savedModels.mjs';

const skip = requires('app', 'devsim', 'webdriver', 'display');
savedAsShown('saved-models-2', ['KX762229', 'KX772224', 'KX772229', 'KX7N2227', 'KX7N2229', 'KX7R2227', 'KX7Y2227', 'NX7U2227'], skip);

// After "Save ok!" every field and cell shows what the device was sent, on the
// first half of the models with an AI or a video page (savedModels.mjs).
// lane seconds: 90
import { requires } from '../lib/env.mjs';
import { savedAsShown } from '../lib/savedModels.mjs';

const skip = requires('app', 'devsim', 'webdriver', 'display');
savedAsShown('saved-models-1', ['KX7D2227', 'HL7Y2227', 'HX7Y2227', 'KL7P2229', 'KL7W2229', 'KX762224', 'KX762227'], skip);

import flash.geom.*;
import flash.display.*;
import flash.filters.*;

intrinsic class flash.display.BitmapData
{
	var height:Number;
	var rectangle:Rectangle;
	var transparent:Boolean;
	var width:Number;
	function BitmapData(width:Number, height:Number, transparent:Boolean, fillColor:Number);
	function applyFilter(sourceBitmap:BitmapData, sourceRect:Rectangle, destPoint:Point, filter:BitmapFilter):Number;
	function clone():BitmapData;
	function colorTransform(rect:Rectangle, colorTransform:ColorTransform):Void;
	function copyChannel(sourceBitmap:BitmapData, sourceRect:Rectangle, destPoint:Point, sourceChannel:Number, destChannel:Number):Void;
	function copyPixels(sourceBitmap:BitmapData, sourceRect:Rectangle, destPoint:Point, alphaBitmap:BitmapData, alphaPoint:Point, mergeAlpha:Boolean):Void;
	function dispose():Void;
	function draw(source:Object, matrix:Matrix, colorTransform:ColorTransform, blendMode:Object, clipRect:Rectangle, smooth:Boolean):Void;
	function fillRect(rect:Rectangle, color:Number):Void;
	function floodFill(x:Number, y:Number, color:Number):Void;
	function generateFilterRect(sourceRect:Rectangle, filter:BitmapFilter):Rectangle;
	function getColorBoundsRect(mask:Number, color:Number, findColor:Boolean):Rectangle;
	function getPixel(x:Number, y:Number):Number;
	function getPixel32(x:Number, y:Number):Number;
	function hitTest(firstPoint:Point, firstAlphaThreshold:Number, secondObject:Object, secondBitmapPoint:Point, secondAlphaThreshold:Number):Boolean;
	static function loadBitmap(id:String):BitmapData;
	function merge(sourceBitmap:BitmapData, sourceRect:Rectangle, destPoint:Point, redMult:Number, greenMult:Number, blueMult:Number, alphaMult:Number):Void;
	function noise(randomSeed:Number, low:Number, high:Number, channelOptions:Number, grayScale:Boolean):Void;
	function paletteMap(sourceBitmap:BitmapData, sourceRect:Rectangle, destPoint:Point, redArray:Array, greenArray:Array, blueArray:Array, alphaArray:Array):Void;
	function perlinNoise(baseX:Number, baseY:Number, numOctaves:Number, randomSeed:Number, stitch:Boolean, fractalNoise:Boolean, channelOptions:Number, grayScale:Boolean, offsets:Object):Void;
	function pixelDissolve(sourceBitmap:BitmapData, sourceRect:Rectangle, destPoint:Point, randomSeed:Number, numberOfPixels:Number, fillColor:Number):Number;
	function scroll(x:Number, y:Number):Void;
	function setPixel(x:Number, y:Number, color:Number):Void;
	function setPixel32(x:Number, y:Number, color:Number):Void;
	function threshold(sourceBitmap:BitmapData, sourceRect:Rectangle, destPoint:Point, operation:String, threshold:Number, color:Number, mask:Number, copySource:Boolean):Number;
}

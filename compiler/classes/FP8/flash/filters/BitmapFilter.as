import flash.geom.*;
import flash.display.*;
import flash.filters.*;

intrinsic class flash.filters.BitmapFilter
{
	function clone():BitmapFilter;
}
